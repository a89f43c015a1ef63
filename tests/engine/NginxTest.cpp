// orvane-fetch against nginx, started here on a free loopback port with a
// configuration of its own: a whole file, two mirrors, a resume after the
// command was killed in the middle of its download, a failing mirror, a
// signed address and a server that ignores ranges.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "EngineCommon.h"
#include "FileSystem.h"
#include "Files.h"
#include "FreePort.h"
#include "Process.h"
#include "ResumeRecord.h"
#include "TempDir.h"
#include "TestMirror.h"

#ifndef ORVANE_FETCH
#error ORVANE_FETCH must name the orvane-fetch program
#endif

namespace {

// Tells whether something accepts TCP connections on the loopback port. Nothing is sent: the
// connection is closed at once, so this shows only that a server is listening.
bool CanConnect(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Holds both an ampersand and percent escapes. The server compares the raw query, so a client that
// turned %2F into a slash, or escaped the percent sign again, would get 403.
constexpr char kSignature[] = "expires=1700000000&sig=Zm9v%2Fbar%3D";

// The share written in orvane-fetch's last progress line ("downloading  12.3%  ..."), or -1.
double LastPercent(const std::string& output)
{
    double percent = -1;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        double value = 0;
        // The blank in the format matches a run of blanks, so "downloading  12.3%" gives 12.3.
        // Later matches overwrite earlier ones, and lines of another form leave the value alone.
        if (sscanf(line.c_str(), "downloading %lf%%", &value) == 1)
            percent = value;
    }
    return percent;
}

// Each test gets a fixture object of its own, hence its own folder, ports, nginx and access log.
// The counts read from the log therefore cover one test, but every run of orvane-fetch within it.
class NginxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping here keeps the test body from running. TearDown still runs and finds nginx at
        // 0, so it has nothing to stop.
        if (access("/usr/sbin/nginx", X_OK) != 0)
            GTEST_SKIP() << "nginx is not installed";
        mkdir((dir / "www").c_str(), 0755);
        mkdir((dir / "tmp").c_str(), 0755);
        // Another process may take a port between FreePort's answer and nginx binding it. Each
        // attempt therefore picks two new ports and rewrites the configuration, up to five times.
        for (int attempt = 0; attempt < 5 && !nginx; ++attempt) {
            ports[0] = FreePort();
            ports[1] = FreePort();
            WriteConfig();
            std::vector<std::string> command = {"/usr/sbin/nginx",  "-p", dir / "",         "-c",
                                                dir / "nginx.conf", "-e", dir / "error.log"};
            pid_t pid = SpawnWithOutput(command, dir / "nginx.out");
            // Both servers must answer before a test starts, as the tests use either port by its
            // index.
            if (WaitUntil([&] { return CanConnect(ports[0]) && CanConnect(ports[1]); },
                          std::chrono::seconds(10))) {
                // Set only once the server answers: a non-zero value ends the loop and tells
                // TearDown there is a process to stop.
                nginx = pid;
            } else {
                // The failed attempt is killed and reaped before the next, so that it cannot go on
                // holding a port or writing to the same logs. If it had already exited, it is
                // still an unreaped child and the pid is still its own.
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        ASSERT_NE(nginx, 0) << ReadFile(dir / "error.log") << ReadFile(dir / "nginx.out");
    }
    void TearDown() override
    {
        // Runs before the members are destroyed, so nginx has exited by the time dir goes away.
        if (nginx) {
            kill(nginx, SIGTERM);
            waitpid(nginx, nullptr, 0);
        }
    }

    void WriteConfig()
    {
        // Opening truncates what an earlier attempt wrote. The stream is flushed and closed when
        // this method returns, which is before SetUp starts nginx.
        std::ofstream conf(dir / "nginx.conf");
        std::string d = dir.path().string();
        // With no daemon and no master process, the spawned pid is the server itself, so the
        // signals and waitpid in SetUp and TearDown reach it. The log's four blank-separated
        // fields are what LoggedStatuses and LoggedBytes parse; nginx writes "-" for a missing
        // Range header, which keeps the fields in place. limit_rate applies to each request, so
        // several connections together go faster. The temporary paths lie in the test's folder so
        // that nginx needs no rights elsewhere.
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
             << "error_log " << d << "/error.log;\nevents { worker_connections 256; }\n"
             << "http {\n  log_format bytes '$server_port $status $http_range $body_bytes_sent';\n"
             << "  access_log " << d << "/access.log bytes;\n"
             << "  client_body_temp_path " << d << "/tmp; proxy_temp_path " << d << "/tmp;\n"
             << "  fastcgi_temp_path " << d << "/tmp; uwsgi_temp_path " << d << "/tmp; scgi_temp_path " << d
             << "/tmp;\n"
             << "  server { listen 127.0.0.1:" << ports[0] << "; root " << d << "/www;\n"
             << "    location /slow/ { alias " << d << "/www/; limit_rate 1m; }\n"
             << "    location /broken/ { return 500; }\n"
             // A CDN's signed address: only the exact query opens the file.
             << "    location /signed/ { if ($args != \"" << kSignature << "\") { return 403; } alias " << d
             << "/www/; }\n"
             << "    location /noranges/ { alias " << d << "/www/; max_ranges 0; limit_rate 2m; } }\n"
             << "  server { listen 127.0.0.1:" << ports[1] << "; root " << d << "/www; }\n"
             << "}\n";
    }

    // A file of random bytes under www/.
    std::string AddFile(const std::string& name, int64_t size)
    {
        std::string path = dir / ("www/" + name);
        // The seed is fixed, so a given size always yields the same bytes. The one file is
        // reachable at the root of both servers and, on the first, under /slow/, /signed/ and
        // /noranges/ too.
        WriteFile(path, TestMirror::Generate(size, 99));
        return path;
    }
    std::string Url(int port, const std::string& path) const
    {
        // The port argument is an index into ports, 0 or 1, not a port number.
        return "http://127.0.0.1:" + std::to_string(ports[port]) + path;
    }
    // Statuses nginx logged for requests of the port, in order.
    std::vector<int> LoggedStatuses(int port)
    {
        std::vector<int> statuses;
        // nginx writes a line when a request ends, so a transfer still running is not in the list
        // yet.
        std::istringstream log(ReadFile(dir / "access.log"));
        for (std::string line; std::getline(log, line);) {
            std::istringstream fields(line);
            std::string portText, status;
            fields >> portText >> status;
            if (std::stoi(portText) == ports[port])
                statuses.push_back(std::stoi(status));
        }
        return statuses;
    }
    // Body bytes nginx logged, per port.
    std::vector<int64_t> LoggedBytes()
    {
        std::vector<int64_t> bytes(2, 0);
        std::istringstream log(ReadFile(dir / "access.log"));
        for (std::string line; std::getline(log, line);) {
            std::istringstream fields(line);
            std::string port, status, range, sent;
            fields >> port >> status >> range >> sent;
            // Only two servers listen, so a port that is not the first must be the second. The
            // figure counts body bytes without headers, and includes what was sent on connections
            // later cut.
            bytes[std::stoi(port) == ports[0] ? 0 : 1] += std::stoll(sent);
        }
        return bytes;
    }

    TempDir dir;
    uint16_t ports[2] = {0, 0};
    // 0 means that no server is running; the loop in SetUp and the check in TearDown depend on it.
    pid_t nginx = 0;
};

TEST_F(NginxTest, WholeFileFromOneServer)
{
    // The five odd bytes make the length no multiple of a block size, so a short last block is
    // covered.
    std::string source = AddFile("game.zip", 7 * 1024 * 1024 + 5);
    // Nothing here creates out/, so the run succeeds only if orvane-fetch makes the folder.
    std::string target = dir / "out/game.zip";
    pid_t fetch = SpawnWithOutput({ORVANE_FETCH, "-o", target, Url(0, "/game.zip")}, dir / "fetch.out");
    ASSERT_EQ(WaitExit(fetch), 0) << ReadFile(dir / "fetch.out");
    EXPECT_EQ(ReadFile(target), ReadFile(source));
    std::string out = ReadFile(dir / "fetch.out");
    size_t last = out.find("completed");
    ASSERT_NE(last, std::string::npos) << out;
    EXPECT_NE(out.find("100.0%", last), std::string::npos) << out;
}

TEST_F(NginxTest, TwoMirrorsShareTheFile)
{
    std::string source = AddFile("game.zip", 5 * 1024 * 1024);
    std::string target = dir / "game.zip";
    // At 1 MiB a second per request the first mirror needs about five seconds for the file on one
    // connection, which leaves time for the second to take a share.
    pid_t fetch = SpawnWithOutput({ORVANE_FETCH, "-o", target, Url(0, "/slow/game.zip"), Url(1, "/game.zip")},
                                  dir / "fetch.out");
    ASSERT_EQ(WaitExit(fetch), 0) << ReadFile(dir / "fetch.out");
    EXPECT_EQ(ReadFile(target), ReadFile(source));
    std::vector<int64_t> bytes = LoggedBytes();
    EXPECT_GT(bytes[0], 0);
    EXPECT_GT(bytes[1], 0);
}

TEST_F(NginxTest, KilledDownloadResumesWhereItsRecordSays)
{
    const int64_t size = 24 * 1024 * 1024;
    std::string source = AddFile("game.zip", size);
    std::string target = dir / "game.zip";
    std::string url = Url(0, "/slow/game.zip");
    pid_t fetch = SpawnWithOutput({ORVANE_FETCH, "-o", target, url}, dir / "fetch1.out");
    // Kill it once a good part has arrived and the record shows it.
    ResumeRecord record;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // A new record for every poll, so that nothing from an earlier load is carried over.
            ResumeRecord r;
            return r.Load(RecordFilePath(target)) && r.Downloaded() > size / 4;
        },
        std::chrono::seconds(90)));
    kill(fetch, SIGKILL);
    WaitExit(fetch);
    // Loaded again after the process is gone: the record may have been saved once more between the
    // last poll and the kill, and only now can it no longer change.
    ASSERT_TRUE(record.Load(RecordFilePath(target)));
    int64_t missing = 0;
    // The end of an entry is inclusive, hence the one added: an entry from 0 to 99 is 100 bytes.
    for (const ResumeEntry& e : record.Entries())
        missing += e.end - e.start + 1;
    ASSERT_LT(missing, size);
    // Let nginx log the connections the kill cut.
    int64_t before = 0;
    WaitUntil(
        [&] {
            // Settled means two equal readings above zero, taken at least 1.5 seconds apart. The
            // first reading never settles, as before starts at 0. The last reading stays in before
            // as the base for the second run; bytes of the first run logged after it would be
            // counted as the second's.
            int64_t now = LoggedBytes()[0];
            bool settled = now == before && now > 0;
            before = now;
            if (!settled)
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            return settled;
        },
        std::chrono::seconds(30));

    fetch = SpawnWithOutput({ORVANE_FETCH, "-o", target, url}, dir / "fetch2.out");
    ASSERT_EQ(WaitExit(fetch), 0) << ReadFile(dir / "fetch2.out");
    EXPECT_EQ(ReadFile(target), ReadFile(source));
    EXPECT_FALSE(FileExists(RecordFilePath(target)));
    int64_t second = LoggedBytes()[0] - before;
    // What was missing, plus what split connections fetched twice before
    // they learnt of their new end.
    EXPECT_GE(second, missing);
    // The allowance is half of what the record kept. With 16 of 24 MiB missing, the limit is 16 +
    // 8 / 2 = 20 MiB. It stays below the full size whatever is missing, so a run that started
    // afresh cannot pass.
    EXPECT_LT(second, missing + (size - missing) / 2) << "missing " << missing;
}

TEST_F(NginxTest, InterruptStopsAndTheSameCommandContinues)
{
    const int64_t size = 12 * 1024 * 1024;
    std::string source = AddFile("game.zip", size);
    std::string target = dir / "game.zip";
    std::vector<std::string> command = {ORVANE_FETCH, "-o", target, Url(0, "/slow/game.zip")};
    pid_t fetch = SpawnWithOutput(command, dir / "fetch1.out");
    // The signal must land during the transfer: sent earlier, there might be no record to continue
    // from.
    ASSERT_TRUE(
        WaitUntil([&] { return ReadFile(dir / "fetch1.out").find("downloading") != std::string::npos; }));
    kill(fetch, SIGINT);
    // 130 is 128 plus 2, the number of SIGINT, as shells report a command ended by Ctrl+C.
    EXPECT_EQ(WaitExit(fetch), 130) << ReadFile(dir / "fetch1.out");
    EXPECT_NE(ReadFile(dir / "fetch1.out").find("stopped"), std::string::npos);
    ASSERT_TRUE(FileExists(RecordFilePath(target)));
    // The target's own name must not appear while the file is incomplete.
    EXPECT_FALSE(FileExists(target));

    fetch = SpawnWithOutput(command, dir / "fetch2.out");
    ASSERT_EQ(WaitExit(fetch), 0) << ReadFile(dir / "fetch2.out");
    EXPECT_EQ(ReadFile(target), ReadFile(source));
}

TEST_F(NginxTest, ChangedFileOnTheServerIsFetchedAfreshOnTheNextRun)
{
    const int64_t size = 8 * 1024 * 1024;
    std::string source = AddFile("game.zip", size);
    std::string target = dir / "game.zip";
    std::vector<std::string> command = {ORVANE_FETCH, "-o", target, Url(0, "/slow/game.zip")};
    pid_t fetch = SpawnWithOutput(command, dir / "fetch1.out");
    ASSERT_TRUE(WaitUntil(
        [&] {
            ResumeRecord r;
            return r.Load(RecordFilePath(target)) && r.Downloaded() > size / 8;
        },
        std::chrono::seconds(90)));
    kill(fetch, SIGINT);
    EXPECT_EQ(WaitExit(fetch), 130) << ReadFile(dir / "fetch1.out");
    // The saved validators must be there after the stop, or the second run would not be tested
    // against a file that changed.
    ASSERT_TRUE(FileExists(ValidatorFilePath(target)));

    // Same length, other bytes, a later modification time (so another ETag).
    WriteFile(source, TestMirror::Generate(size, 1234));
    // nginx builds its ETag from the modification time in whole seconds and the length. The length
    // stays the same, so the time is moved 100 seconds ahead to be sure it differs; the access
    // time is left as it is.
    timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), later, 0), 0);
    fetch = SpawnWithOutput(command, dir / "fetch2.out");
    ASSERT_EQ(WaitExit(fetch), 0) << ReadFile(dir / "fetch2.out");
    // Compared with the new content as a whole, so a file mixing kept old bytes with new ones
    // fails.
    EXPECT_EQ(ReadFile(target), TestMirror::Generate(size, 1234));
    EXPECT_FALSE(FileExists(ValidatorFilePath(target)));
    EXPECT_FALSE(FileExists(RecordFilePath(target)));
}

// The last line orvane-fetch printed.
std::string LastLine(const std::string& text)
{
    // Trailing newlines are dropped first, so "a\nb\n\n" gives "b". For empty text or newlines
    // alone the search gives npos, which wraps to 0 when one is added, and the result is empty.
    std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
    size_t start = trimmed.rfind('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

TEST_F(NginxTest, FetchRefusesADirectoryAndNamesTheReasonOfEveryFailure)
{
    AddFile("game.zip", 1000);
    mkdir((dir / "existing").c_str(), 0755);
    // Covers a folder that does not exist but is named with a trailing slash, the two dot names,
    // and an existing folder named plainly and through its own dot.
    for (const std::string& bad :
         {dir / "out/", std::string("."), std::string(".."), dir / "existing", dir / "existing/."}) {
        pid_t fetch = SpawnWithOutput({ORVANE_FETCH, "-o", bad, Url(0, "/game.zip")}, dir / "fetch.out");
        // A refused target exits with 2, apart from the 1 that failed downloads give below.
        EXPECT_EQ(WaitExit(fetch), 2) << bad;
        EXPECT_NE(ReadFile(dir / "fetch.out").find("is a directory"), std::string::npos) << bad;
    }
    EXPECT_FALSE(FileExists(dir / "out"));
    EXPECT_FALSE(FileExists(dir / "existing/.at"));
    EXPECT_EQ(LoggedBytes()[0], 0);  // nothing was requested

    struct Case {
        std::string url;
        std::string line;
    };
    // The whole last line is compared, so both the reason and the address must match exactly. The
    // second case relies on nothing listening on loopback port 1.
    std::vector<Case> cases = {
        {Url(0, "/missing.zip"), "orvane-fetch: HTTP 404: " + Url(0, "/missing.zip")},
        {"http://127.0.0.1:1/game.zip", "orvane-fetch: connection refused: http://127.0.0.1:1/game.zip"},
    };
    for (const Case& c : cases) {
        pid_t fetch =
            SpawnWithOutput({ORVANE_FETCH, "--no-resolve", "-o", dir / "game.zip", c.url}, dir / "fetch.out");
        EXPECT_EQ(WaitExit(fetch), 1) << c.url;
        EXPECT_EQ(LastLine(ReadFile(dir / "fetch.out")), c.line) << ReadFile(dir / "fetch.out");
        EXPECT_FALSE(FileExists(dir / "game.zip"));
    }
}

TEST_F(NginxTest, FailingMirrorListedFirstLeavesTheFileToTheGoodOne)
{
    std::string source = AddFile("game.zip", 6 * 1024 * 1024);
    std::string target = dir / "game.zip";
    // The first address answers 500 to every request, so all the file's bytes must come from the
    // second. The time limit below turns endless retries into a failure.
    pid_t fetch = SpawnWithOutput(
        {ORVANE_FETCH, "-o", target, Url(0, "/broken/game.zip"), Url(1, "/game.zip")}, dir / "fetch.out");
    ASSERT_EQ(WaitExitWithin(fetch, std::chrono::seconds(60)), 0) << ReadFile(dir / "fetch.out");
    EXPECT_EQ(ReadFile(target), ReadFile(source));
}

TEST_F(NginxTest, SignedAddressIsRequestedAsGiven)
{
    std::string source = AddFile("game.zip", 3 * 1024 * 1024);
    std::string target = dir / "game.zip";
    pid_t fetch =
        SpawnWithOutput({ORVANE_FETCH, "-o", target, Url(0, std::string("/signed/game.zip?") + kSignature)},
                        dir / "fetch.out");
    ASSERT_EQ(WaitExitWithin(fetch, std::chrono::seconds(60)), 0) << ReadFile(dir / "fetch.out");
    EXPECT_EQ(ReadFile(target), ReadFile(source));
    // A correct file alone could hide a refused request that was retried, so every logged status
    // is checked.
    for (int status : LoggedStatuses(0))
        EXPECT_NE(status, 403) << "a request changed the signed query";
}

TEST_F(NginxTest, ServerWithoutRangesStoppedHalfWayThenContinued)
{
    const int64_t size = 8 * 1024 * 1024;
    std::string source = AddFile("game.zip", size);
    std::string target = dir / "game.zip";
    std::vector<std::string> command = {ORVANE_FETCH, "-o", target, Url(0, "/noranges/game.zip")};
    pid_t fetch = SpawnWithOutput(command, dir / "fetch1.out");
    // Stopped once a tenth is written: the rest (seconds at the server's rate) is still to come.
    ASSERT_TRUE(WaitUntil([&] { return LastPercent(ReadFile(dir / "fetch1.out")) >= 10.0; }));
    kill(fetch, SIGINT);
    EXPECT_NE(WaitExitWithin(fetch, std::chrono::seconds(30)), 0) << ReadFile(dir / "fetch1.out");
    EXPECT_FALSE(FileExists(target));

    fetch = SpawnWithOutput(command, dir / "fetch2.out");
    ASSERT_EQ(WaitExitWithin(fetch, std::chrono::seconds(60)), 0) << ReadFile(dir / "fetch2.out");
    EXPECT_EQ(ReadFile(target), ReadFile(source));
    // The log spans both runs, so neither the first nor the continued one may have been given a
    // partial answer.
    for (int status : LoggedStatuses(0))
        EXPECT_NE(status, 206) << "nginx was to ignore ranges";
}

}  // namespace
