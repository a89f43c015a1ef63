// The verification worker against real files.
#include "CheckWorker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "TempDir.h"

namespace {

// Runs the worker on the calling thread and returns everything it posted. The lambda refers to the
// local vector, so each post has to happen before CheckWorker returns. A vector, not a single
// value, makes a missing or a second post visible.
std::vector<uintptr_t> RunCheck(const std::string& path, const std::string& expected)
{
    auto state = std::make_shared<CheckState>();
    state->archivePath = path;
    state->expectedDigest = expected;
    std::vector<uintptr_t> posted;
    state->post = [&posted](uintptr_t match) { posted.push_back(match); };
    CheckWorker(state);
    return posted;
}

TEST(CheckWorker, PostsOneResultPerCheck)
{
    TempDir dir;
    std::ofstream(dir / "package.zip", std::ios::binary) << "The quick brown fox jumps over the lazy dog";
    // Opening the stream is enough to leave an empty file. Both temporaries close at the end of
    // their statement, so the files are complete before a check reads them.
    std::ofstream(dir / "empty.zip", std::ios::binary);
    const std::string digest = "9e107d9d372bb6826bd81d3542a419d6";
    const std::string emptyDigest = "d41d8cd98f00b204e9800998ecf8427e";
    struct Case {
        const char* what;
        std::string path, expected;
        uintptr_t result;
    } cases[] = {
        {"match", dir / "package.zip", digest, 1},
        {"other digest", dir / "package.zip", emptyDigest, 0},
        {"upper case expected", dir / "package.zip", "9E107D9D372BB6826BD81D3542A419D6", 1},
        {"mixed case expected", dir / "package.zip", "9e107D9D372bb6826BD81D3542A419d6", 1},
        {"upper case, other digest", dir / "package.zip", "D41D8CD98F00B204E9800998ECF8427E", 0},
        {"one digit short", dir / "package.zip", "9E107D9D372BB6826BD81D3542A419D", 0},
        {"empty expected", dir / "package.zip", "", 0},
        {"missing file, empty expected", dir / "missing.zip", "", 0},
        {"missing file", dir / "missing.zip", digest, 0},
        {"empty file", dir / "empty.zip", emptyDigest, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing with a one-element vector tests count and value together: for a match, {} and
        // {1, 1} fail just as {0} does.
        EXPECT_EQ(RunCheck(c.path, c.expected), std::vector<uintptr_t>{c.result});
    }
}

TEST(CheckWorker, WaitingTextCyclesThroughThreePhases)
{
    EXPECT_STREQ(CheckWaitingText(0), "正在校验MD5文件，请稍候.");
    EXPECT_STREQ(CheckWaitingText(1), "正在校验MD5文件，请稍候..");
    EXPECT_STREQ(CheckWaitingText(2), "正在校验MD5文件，请稍候...");
    // Phase 3 wraps to phase 0, so a caller can pass a counter that keeps growing.
    EXPECT_STREQ(CheckWaitingText(3), CheckWaitingText(0));
}

}  // namespace
