#include "EngineCommon.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex g_linesLock;
std::vector<std::string> g_lines;

void CollectLine(const char* line)
{
    std::lock_guard<std::mutex> guard(g_linesLock);
    g_lines.emplace_back(line);
}

class EngineLogTest : public ::testing::Test
{
protected:
    void SetUp() override { g_lines.clear(); }
    void TearDown() override { DownloadLogHook = nullptr; }
};

}  // namespace

TEST_F(EngineLogTest, WithoutHookNothingIsFormattedOrDelivered)
{
    DownloadLogHook = nullptr;
    // Formatting this argument would read through an invalid pointer.
    EngineLog("%s", static_cast<const char*>(reinterpret_cast<void*>(0x1)));
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(EngineLogTest, HookReceivesFormattedLine)
{
    DownloadLogHook = CollectLine;
    EngineLog("CSingleGetter::Execute(%d) %s", 12, "done");
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "CSingleGetter::Execute(12) done");
}

TEST_F(EngineLogTest, LongLinesAreCutTo10239Bytes)
{
    DownloadLogHook = CollectLine;
    for (size_t length : {10238u, 10239u, 10240u, 50000u}) {
        g_lines.clear();
        std::string text(length, 'a');
        EngineLog("%s", text.c_str());
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_EQ(g_lines[0].size(), std::min<size_t>(length, 10239)) << "length " << length;
    }
}

// The download's own files keep an address without its credentials, but
// with everything else (the query may be what the server checks).
TEST(StoredUrlTest, DropsUserAndPasswordOnly)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://user:secret@host:81/a.zip?sig=1", "http://host:81/a.zip?sig=1"},
        {"https://user@host/a.zip", "https://host/a.zip"},
        {"http://us@er:se@cret@host/a.zip", "http://host/a.zip"},
        {"http://host/a@b.zip", "http://host/a@b.zip"},
        {"http://host?to=a@b", "http://host?to=a@b"},
        {"http://host/a.zip", "http://host/a.zip"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StoredUrl(c.first), c.second) << c.first;
}
