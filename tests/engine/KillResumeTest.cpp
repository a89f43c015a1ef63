// orvane-fetch killed without warning at random instants, again and again,
// then run to its end: whatever instant the kill hits (probing, creating the
// data file, saving the record, mid-transfer), the next run continues from
// a record that is true of the data file, and the final file is exact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "Files.h"
#include "Process.h"
#include "ResumeRecord.h"
#include "TempDir.h"
#include "TestMirror.h"

#ifndef ORVANE_FETCH
#error ORVANE_FETCH must name the orvane-fetch program
#endif

namespace {

constexpr uint32_t kSeed = 31;

pid_t SpawnFetch(const std::string& target, const std::string& url, const std::string& output)
{
    return SpawnWithOutput({ORVANE_FETCH, "--no-resolve", "-o", target, url}, output);
}

TEST(KillResume, RandomKillsThenCompletionGiveTheExactFile)
{
    const int64_t size = 64 * 1024 * 1024;
    const int rounds = 30;
    unsigned seed = 20261215;
    if (const char* given = getenv("ORVANE_KILL_SEED"))
        seed = static_cast<unsigned>(strtoul(given, nullptr, 10));
    SCOPED_TRACE("ORVANE_KILL_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // Kills from the first instant (probing, creating the data file) to runs
    // long enough for a second connection and several record saves.
    std::uniform_int_distribution<int> killAfterMs(0, 1500);

    TestMirror mirror;
    mirror.AddFile("/game.zip", size, kSeed);
    MirrorFault slow;
    slow.rateLimit = 2 * 1024 * 1024;  // per connection: the file outlasts the rounds
    mirror.SetFault("/game.zip", slow);
    mirror.SetValidators("/game.zip", {true, true});
    TempDir dir;
    std::string target = dir / "pkg/game.zip";
    std::string url = mirror.Url("/game.zip");

    int completedEarly = 0;
    for (int round = 0; round < rounds; ++round) {
        pid_t fetch = SpawnFetch(target, url, dir / "fetch.out");
        int waitMs = killAfterMs(random);
        int status = 0;
        bool exited = WaitUntil([&] { return waitpid(fetch, &status, WNOHANG) == fetch; },
                                std::chrono::milliseconds(waitMs));
        if (exited) {
            // It may finish before its kill: then it must have succeeded.
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir / "fetch.out");
            ++completedEarly;
            break;
        }
        kill(fetch, SIGKILL);
        waitpid(fetch, nullptr, 0);
    }

    int64_t beforeLast = mirror.Stats("/game.zip").bodyBytes;
    pid_t fetch = SpawnFetch(target, url, dir / "fetch.out");
    ASSERT_EQ(WaitExitWithin(fetch, std::chrono::seconds(120)), 0) << ReadFile(dir / "fetch.out");
    EXPECT_TRUE(mirror.Matches("/game.zip", target)) << "the file differs from the server's";
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "pkg"))
        EXPECT_EQ(entry.path().filename(), "game.zip") << "left beside the file";
    // The rounds' bytes were kept: the last run fetched only what was missing.
    if (!completedEarly) {
        EXPECT_LT(mirror.Stats("/game.zip").bodyBytes - beforeLast, size * 9 / 10)
            << "the last run started afresh";
    }
}

// A signed address of 300 bytes and a folder name of 250 (a path far past
// 260 bytes) are kept whole in the record's long form: the kill leaves a
// record the next run continues from, fetching only what was missing.
TEST(KillResume, ALongAddressAndALongFolderNameAreContinued)
{
    const int64_t size = 32 * 1024 * 1024;
    TestMirror mirror;
    mirror.AddFile("/game.zip", size, kSeed);
    mirror.SetValidators("/game.zip", {true, true});
    // Every answer of the first run holds after its first MiB for good: that
    // run cannot finish, and after the kill its answers send nothing more
    // that the count below could take for the next run's.
    MirrorFault held;
    held.bodyHoldAfter = 1024 * 1024;
    held.bodyHoldUntil = [] { return false; };
    mirror.SetFault("/game.zip", held);
    TempDir dir;
    const std::string target = dir / (std::string(250, 'f') + "/game.zip");
    std::string url = mirror.Url("/game.zip") + "?sig=";
    url += std::string(300 - url.size(), 's');
    ASSERT_EQ(url.size(), 300u);

    pid_t fetch = SpawnFetch(target, url, dir / "fetch.out");
    ResumeRecord record;
    const bool saved =
        WaitUntil([&] { return record.Load(RecordFilePath(target)) && record.Downloaded() >= 1024 * 1024; },
                  std::chrono::seconds(60));
    kill(fetch, SIGKILL);
    waitpid(fetch, nullptr, 0);
    ASSERT_TRUE(saved) << ReadFile(dir / "fetch.out");
    mirror.ClearFault("/game.zip");
    ASSERT_TRUE(record.Load(RecordFilePath(target)));
    EXPECT_EQ(ReadFile(RecordFilePath(target)).substr(0, 4), "OrvR") << "not the long form";
    ASSERT_GE(record.Count(), 1u);
    EXPECT_EQ(record.Entries()[0].url, url);

    int64_t beforeLast = mirror.Stats("/game.zip").bodyBytes;
    fetch = SpawnFetch(target, url, dir / "fetch.out");
    ASSERT_EQ(WaitExitWithin(fetch, std::chrono::seconds(120)), 0) << ReadFile(dir / "fetch.out");
    EXPECT_TRUE(mirror.Matches("/game.zip", target)) << "the file differs from the server's";
    // The probes' first bytes aside, only what the record listed as missing.
    EXPECT_LE(mirror.Stats("/game.zip").bodyBytes - beforeLast, size - record.Downloaded() + 16)
        << "the resume fetched again what the record kept";
}

}  // namespace
