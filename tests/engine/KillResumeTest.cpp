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

}  // namespace
