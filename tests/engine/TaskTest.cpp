// Whole downloads through the engine front against the loopback mirror:
// probing, the status loop, retries, splits, stop and resume, reports.
#include "DownloadEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "EngineStats.h"
#include "EngineDefaults.h"
#include "EngineReports.h"
#include "FileSystem.h"
#include "Files.h"
#include "LogRecorder.h"
#include "ResumeRecord.h"
#include "ValidatorFile.h"
#include "SingleTask.h"
#include "TempDir.h"
#include "TestMirror.h"
#include "TlsServers.h"

namespace {

// The same seed and size give the same contents from AddFile and from TestMirror::Generate, which
// lets a test prepare data on disk that matches what the mirror serves.
constexpr uint32_t kSeed = 11;

class TaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Reports and counters are shared by the whole process, so what an earlier test left
        // behind has to go before this one counts.
        EngineReports::Clear();
        ResetEngineStats();
        // A short status period gives many passes of the status loop in a short download. Tests
        // that count splits or look for progress reports depend on that.
        GetEngineSettings().statusPeriodMs = 200;
        GetEngineSettings().settleMs = 100;
        target = dir / "pkg/game.zip";
    }
    // Runs before the members are destroyed, so a task still running has its mirror and directory
    // until it is done.
    void TearDown() override
    {
        // No task outlives its test.
        EXPECT_TRUE(WaitEngineIdle());
    }

    void Serve(const std::string& path, int64_t size) { mirror.AddFile(path, size, kSeed); }
    void Start(const std::vector<std::string>& paths, int speedLimit = 0, bool resolve = false)
    {
        std::vector<std::string> urls;
        for (const std::string& p : paths)
            urls.push_back(p.compare(0, 7, "http://") == 0 ? p : mirror.Url(p));
        StartDownloadTask(urls, target, &EngineReports::Callback, speedLimit, resolve);
    }
    // Waits for a report of `status` (Stopped or Failed) and returns its reason.
    static std::string WaitForReason(int status, Reason* code = nullptr)
    {
        EXPECT_TRUE(WaitUntil([status] { return EngineReports::Has(status); }, std::chrono::seconds(60)))
            << "no report " << status;
        EXPECT_TRUE(WaitEngineIdle(std::chrono::seconds(60)));
        EXPECT_FALSE(EngineReports::Has(Completed));
        if (code)
            *code = EngineReports::First(status).reason;
        return EngineReports::First(status).text;
    }
    // Waits for the last report of a task that reached its download loop.
    static void WaitEnded()
    {
        ASSERT_TRUE(WaitUntil([] { return EngineReports::Has(Ended); }, std::chrono::seconds(90)))
            << "no Ended report";
        ASSERT_TRUE(WaitEngineIdle());
    }
    static void WaitGone() { ASSERT_TRUE(WaitEngineIdle(std::chrono::seconds(90))); }

    EngineDefaultsGuard settings;
    LogRecorder log;
    TestMirror mirror;
    TempDir dir;
    std::string target;
};

TEST_F(TaskTest, TinyFileFromOneMirrorCompletesWithoutSplit)
{
    Serve("/game.zip", 100);
    EXPECT_EQ(IsAllTasksDone(), 1);
    Start({"/game.zip"});
    WaitEnded();
    EXPECT_EQ(EngineReports::Statuses().back(), Ended);
    std::vector<int> statuses = EngineReports::Statuses();
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2], Completed);
    // Ended comes last with its figures at zero, so the final size and percentage have to be read
    // from the report before it.
    DownloadProgress completed = EngineReports::Get()[EngineReports::Get().size() - 2];
    EXPECT_EQ(completed.totalSize, 100);
    EXPECT_EQ(completed.leftSize, 0u);
    EXPECT_EQ(completed.percent, 1.0);
    DownloadProgress ended = EngineReports::Get().back();
    EXPECT_EQ(ended.totalSize, 0);
    EXPECT_EQ(ended.percent, 0.0);
    EXPECT_EQ(mirror.Stats("/game.zip").FileGets(), 1);
    EXPECT_EQ(mirror.Stats("/game.zip").heads, 1);
    EXPECT_TRUE(mirror.Matches("/game.zip", target));
    // The data file and the record exist only during the download; once the target is in place
    // both must be gone.
    EXPECT_FALSE(FileExists(DataFilePath(target)));
    EXPECT_FALSE(FileExists(RecordFilePath(target)));
    EXPECT_EQ(IsAllTasksDone(), 1);
    EXPECT_FALSE(IsTransferLibraryReady());
}

TEST_F(TaskTest, EmptyFileCompletesWithPercentOne)
{
    Serve("/empty.zip", 0);
    Start({"/empty.zip"});
    WaitEnded();
    std::vector<DownloadProgress> reports = EngineReports::Get();
    // Just Completed and Ended. A size of zero still has to give the fraction 1.0, although left
    // and total are both zero.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].status, Completed);
    EXPECT_EQ(reports[0].percent, 1.0);
    EXPECT_TRUE(FileExists(target));
    EXPECT_EQ(ReadFile(target).size(), 0u);
}

struct SplitCase {
    int64_t size;
    std::vector<std::string> ranges;  // the first requests, in order
};

// For 10000 bytes the first range is 0..9999 and its upper half starts at 5000. What remains,
// 0..4999, is halved again and gives 2500..4999. A range is split only while end - current is
// above 2048, which the two small sizes test from either side.
TEST_F(TaskTest, SplitGivesTheUpperHalfToANewGetter)
{
    // The first answer's body waits, so the range is split at position 0 with an empty cache.
    std::vector<SplitCase> cases = {
        {10000, {"bytes=0-9999", "bytes=5000-9999", "bytes=2500-4999"}},
        {2050, {"bytes=0-2049", "bytes=1025-2049"}},  // end - current = 2049: split
        {2049, {"bytes=0-2048"}},                     // end - current = 2048: no split
    };
    for (const SplitCase& c : cases) {
        std::string path = "/split" + std::to_string(c.size) + ".zip";
        Serve(path, c.size);
        MirrorFault wait;
        // Much longer than the 200 ms status period, so several passes see the range before any of
        // its bytes arrive and the split points are exact.
        wait.stallMs = 1500;
        wait.times = 2;  // the probe's GET of the first byte, then the first range
        mirror.SetFault(path, wait);
        EngineReports::Clear();
        Start({path});
        WaitEnded();
        std::vector<std::string> ranges = mirror.Stats(path).FileRanges();
        ASSERT_GE(ranges.size(), c.ranges.size()) << c.size;
        // Later requests depend on timing, so only the leading ones are compared. The check above
        // keeps this from padding a short list with empty strings.
        ranges.resize(c.ranges.size());
        EXPECT_EQ(ranges, c.ranges) << c.size;
        if (c.size == 2049) {
            EXPECT_EQ(mirror.Stats(path).FileGets(), 1);
        }
        EXPECT_TRUE(mirror.Matches(path, target)) << c.size;
        // The cases share one target, and a file left over could hide a download that wrote
        // nothing.
        remove(target.c_str());
    }
}

TEST_F(TaskTest, LargeFileIsSplitUpToTenConnections)
{
    const int64_t size = 6 * 1024 * 1024;
    Serve("/big.zip", size);
    MirrorFault slow;
    // Slows the transfer so that it lasts for the many passes needed to go from one connection to
    // ten.
    slow.rateLimit = 250000;
    mirror.SetFault("/big.zip", slow);
    Start({"/big.zip"});
    WaitEnded();
    EXPECT_EQ(EngineReports::Statuses().back(), Ended);
    EXPECT_TRUE(mirror.Matches("/big.zip", target));
    // One more connection a pass, never more than ten at once.
    EXPECT_EQ(EngineReports::MostTransfers(), 10);
    // Nine splits turn one connection into ten. There may be more, since a connection that
    // finishes leaves room for another split.
    EXPECT_GE(GetEngineStats().splits, 9u);
    EXPECT_GE(mirror.Stats("/big.zip").gets, 10);
}

TEST_F(TaskTest, OnlyTheMirrorThatAnswersReceivesRanges)
{
    Serve("/a.zip", 300000);
    Serve("/b.zip", 300000);
    MirrorFault notFound;
    notFound.status = 404;
    notFound.errorHeadLength = 300000;  // a 404 is refused even with the right length
    mirror.SetFault("/a.zip", notFound);
    Start({"/a.zip", "/b.zip", "/missing.zip"});
    WaitEnded();
    // Zero GETs also means that a 404 to the HEAD request is final: it is not asked again for its
    // first byte, as a 403 is.
    EXPECT_EQ(mirror.Stats("/a.zip").gets, 0);
    EXPECT_EQ(mirror.Stats("/missing.zip").gets, 0);
    EXPECT_GE(mirror.Stats("/b.zip").gets, 1);
    EXPECT_TRUE(mirror.Matches("/b.zip", target));
}

TEST_F(TaskTest, FirstLengthFixesTheSizeAndALaterOneNamesTheConflict)
{
    // /short answers first with 1000 bytes; /long's 1001 then does not match.
    // Without a size from the caller nobody can tell which is right: the
    // download is not handed over, whichever mirror was faster.
    Serve("/short.zip", 1000);
    mirror.AddFile("/long.zip", 1001, kSeed);
    MirrorFault late;
    late.holdUntil = LogRecorder::AfterProbeOf(mirror.Url("/short.zip"));
    mirror.SetFault("/long.zip", late);
    Start({"/long.zip", "/short.zip"});
    WaitEnded();
    EXPECT_EQ(mirror.Stats("/long.zip").FileGets(), 0);
    ASSERT_TRUE(EngineReports::Has(Stopped));
    const std::string reason = EngineReports::First(Stopped).text;
    EXPECT_EQ(reason.rfind(ReasonPhrase(Reason::MirrorsDiffer), 0), 0u) << reason;
    EXPECT_NE(reason.find("/long.zip has 1001 bytes, another mirror 1000"), std::string::npos) << reason;
    EXPECT_FALSE(FileExists(target));
}

TEST_F(TaskTest, ErrorAnswersWithALengthNeitherFixTheSizeNorReceiveRanges)
{
    // Both error mirrors answer first, with lengths that differ from the file's.
    for (int status : {500, 403}) {
        std::string path = "/error" + std::to_string(status) + ".zip";
        Serve(path, 300000);
        MirrorFault error;
        error.status = status;
        error.errorHeadLength = 1234;
        mirror.SetFault(path, error);
    }
    Serve("/good.zip", 300000);
    MirrorFault late;
    late.holdUntil = [&] {
        return LogRecorder::AfterProbeOf(mirror.Url("/error500.zip"))() &&
               LogRecorder::AfterProbeOf(mirror.Url("/error403.zip"))();
    };
    mirror.SetFault("/good.zip", late);
    Start({"/error500.zip", "/error403.zip", "/good.zip"});
    WaitEnded();
    EXPECT_EQ(mirror.Stats("/error500.zip").gets, 0);
    // A refused HEAD is tried once more as a GET of the first byte, and that fails too.
    EXPECT_EQ(mirror.Stats("/error403.zip").ranges, std::vector<std::string>{"bytes=0-0"});
    EXPECT_TRUE(mirror.Matches("/good.zip", target));
}

TEST_F(TaskTest, AnswerWithoutLengthIsAskedForItsFirstByte)
{
    Serve("/nolength.zip", 5000);
    MirrorFault noLength;
    noLength.headNoLength = true;
    mirror.SetFault("/nolength.zip", noLength);
    Serve("/sized.zip", 5000);
    MirrorFault late;
    late.holdUntil = LogRecorder::AfterProbeOf(mirror.Url("/nolength.zip"));
    mirror.SetFault("/sized.zip", late);
    Start({"/nolength.zip", "/sized.zip"});
    WaitEnded();
    // The first byte's Content-Range names the size: the mirror is usable.
    std::vector<std::string> ranges = mirror.Stats("/nolength.zip").ranges;
    ASSERT_GE(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "bytes=0-0");
    EXPECT_TRUE(mirror.Matches("/sized.zip", target));
}

// An https mirror that redirects to plain http: the pieces would still be
// checked, but a token in the address would travel in clear. The redirect
// is refused in plain words and the http mirror is never asked; one within
// https is followed.
TEST_F(TaskTest, RedirectFromHttpsToPlainHttpIsRefused)
{
    TlsServers servers;
    std::string why;
    bool skip = false;
    if (!servers.Start(why, skip)) {
        if (skip)
            GTEST_SKIP() << why;
        FAIL() << why;
    }
    Serve("/game.zip", 64 * 1024);
    WriteFile(servers.ServedFile("game.zip"), TestMirror::Generate(64 * 1024, kSeed));
    for (bool toHttp : {true, false}) {
        SCOPED_TRACE(toHttp ? "to http" : "within https");
        EngineReports::Clear();
        DownloadRequest request;
        request.urls = {
            servers.Url(servers.trusted, toHttp ? "/to-http/" + std::to_string(mirror.Port()) + "/game.zip"
                                                : "/to-here/game.zip")};
        request.targetPath = target;
        request.callback = &EngineReports::Callback;
        request.resolveRedirects = true;
        request.caFile = servers.CaFile();
        ASSERT_EQ(StartDownloadTask(request), 0);
        WaitGone();
        if (toHttp) {
            ASSERT_TRUE(EngineReports::Has(Failed));
            const std::string reason = EngineReports::First(Failed).text;
            EXPECT_EQ(reason.rfind(ReasonPhrase(Reason::InsecureRedirect), 0), 0u) << reason;
            EXPECT_EQ(mirror.Stats("/game.zip").heads + mirror.Stats("/game.zip").gets, 0);
        } else {
            EXPECT_TRUE(EngineReports::Has(Completed));
            EXPECT_TRUE(mirror.Matches("/game.zip", target));
        }
    }
}

TEST_F(TaskTest, NoUsableMirrorReportsFailedOnly)
{
    // The second, empty list covers a start without any URL, which has to end in the same way as
    // mirrors that all fail.
    for (const std::vector<std::string>& paths :
         {std::vector<std::string>{"/none1.zip", "/none2.zip"}, std::vector<std::string>{}}) {
        EngineReports::Clear();
        Start(paths);
        WaitGone();
        std::vector<DownloadProgress> reports = EngineReports::Get();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].status, Failed);
        // Here -1 stands for a size never learned; a task stopped during its probe reports 0
        // instead.
        EXPECT_EQ(reports[0].totalSize, -1);
        EXPECT_EQ(reports[0].leftSize, 0u);
        EXPECT_FALSE(reports[0].text.empty());
        EXPECT_FALSE(FileExists(DataFilePath(target)));
    }
}

TEST_F(TaskTest, StopDuringTheProbeWaitReportsStoppedOnly)
{
    Serve("/slow.zip", 1000);
    MirrorFault silent;
    silent.holdUntil = [] { return false; };  // answers nothing until the mirror ends
    mirror.SetFault("/slow.zip", silent);
    Start({"/slow.zip"});
    ASSERT_TRUE(WaitUntil([&] { return mirror.Stats("/slow.zip").heads == 1; }));
    EXPECT_EQ(IsAllTasksDone(), 0);
    StopDownloadTask(target);
    WaitGone();
    std::vector<DownloadProgress> reports = EngineReports::Get();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, Stopped);
    EXPECT_EQ(reports[0].totalSize, 0);
    EXPECT_EQ(reports[0].leftSize, 0u);
    EXPECT_FALSE(FileExists(DataFilePath(target)));
    EXPECT_FALSE(FileExists(RecordFilePath(target)));
    EXPECT_EQ(IsAllTasksDone(), 1);
}

TEST_F(TaskTest, StopDuringTheDownloadThenResume)
{
    const int64_t size = 3000000;
    Serve("/game.zip", size);
    MirrorFault slow;
    slow.rateLimit = 200000;
    mirror.SetFault("/game.zip", slow);
    StopDownloadTask(target);  // nothing registered: no effect
    Start({"/game.zip"});
    ASSERT_TRUE(WaitUntil([] {
        for (const DownloadProgress& p : EngineReports::Get())
            if (p.status == Downloading && p.leftSize < 2700000)
                return true;
        return false;
    }));
    StopDownloadTask(target);
    WaitEnded();
    std::vector<int> statuses = EngineReports::Statuses();
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses, (std::vector<int>{Downloading, Stopped, Ended}));
    ASSERT_TRUE(FileExists(DataFilePath(target)));
    ResumeRecord record;
    ASSERT_TRUE(record.Load(RecordFilePath(target)));
    ASSERT_TRUE(record.IsSaneFor(target, size));
    int64_t left = 0;
    for (const ResumeEntry& e : record.Entries())
        left += e.end - e.start + 1;
    EXPECT_LT(left, 2700000 + 2 * 1024 * 1024);
    EXPECT_GT(left, 0);

    mirror.ClearFault("/game.zip");
    size_t requestsBefore = mirror.Stats("/game.zip").ranges.size();
    EngineReports::Clear();
    ResetEngineStats();
    Start({"/game.zip"});
    WaitEnded();
    EXPECT_EQ(GetEngineStats().resumes, 1u);
    EXPECT_EQ(GetEngineStats().resumesRefused, 0u);
    EXPECT_TRUE(mirror.Matches("/game.zip", target));
    // The second run asked only for bytes the record listed as missing.
    std::vector<std::string> ranges = mirror.Stats("/game.zip").ranges;
    ASSERT_GT(ranges.size(), requestsBefore);
    for (size_t i = requestsBefore; i < ranges.size(); ++i) {
        if (ranges[i] == "bytes=0-0")
            continue;  // a probe's
        long long a = -1, b = -1;
        ASSERT_EQ(sscanf(ranges[i].c_str(), "bytes=%lld-%lld", &a, &b), 2) << ranges[i];
        bool inside = false;
        for (const ResumeEntry& e : record.Entries())
            inside = inside || (a >= e.start && b <= e.end);
        EXPECT_TRUE(inside) << ranges[i];
    }
}

#ifndef _WIN32
// The target's folder is moved mid-download (to another disk, say) and a link
// left in its place: the path now leads elsewhere, yet the task that was
// started with it stops when asked and, stopped or complete, leaves the
// registry, which callers wait on to close.
TEST_F(TaskTest, FolderMovedMidDownloadStillStopsAndLeaves)
{
    const int64_t size = 1000000;
    Serve("/game.zip", size);
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "completes");
        // Stopped: every answer pauses after its first bytes, so that only
        // the stop can end the download.
        MirrorFault fault;
        fault.rateLimit = 200000;
        fault.stallAfter = stop ? 1000 : 0;
        fault.stallMs = stop ? 600000 : 0;
        mirror.SetFault("/game.zip", fault);
        std::filesystem::remove_all(dir / "pkg");
        std::filesystem::remove_all(dir / "moved");
        std::filesystem::create_directories(dir / "pkg");
        EngineReports::Clear();
        Start({"/game.zip"});
        ASSERT_TRUE(WaitUntil([&] { return mirror.Stats("/game.zip").bodyBytes > 0; }));
        std::filesystem::rename(dir / "pkg", dir / "moved");
        // The task may make its folder again before the link is in place (its
        // record saver makes the folders above the record): put what it made
        // aside and try again.
        for (int attempt = 0;; ++attempt) {
            std::error_code failed;
            std::filesystem::create_directory_symlink(dir / "moved", dir / "pkg", failed);
            if (!failed)
                break;
            ASSERT_LT(attempt, 100) << failed.message();
            std::filesystem::rename(dir / "pkg", dir / ("made-again-" + std::to_string(attempt)), failed);
        }
        if (stop)
            StopDownloadTask(target);
        ASSERT_TRUE(WaitUntil([] { return EngineReports::Has(Ended); }, std::chrono::seconds(60)));
        EXPECT_TRUE(WaitEngineIdle(std::chrono::seconds(60))) << "the task never left the registry";
        EXPECT_EQ(EngineReports::Has(Stopped), stop);
        if (!stop)
            EXPECT_TRUE(mirror.Matches("/game.zip", dir / "moved/game.zip"));
    }
}
#endif

// The file changes on the server mid-download: the task begins again from
// scratch, and stopped before its new start it says that nothing is kept
// (not 100% of a file it threw away).
TEST_F(TaskTest, StoppedAfterBeginningAgainReportsNothingKept)
{
    const int64_t size = 2000000;
    Serve("/game.zip", size);
    MirrorFault fault;
    fault.rateLimit = 1000000;
    // The first answer stops after a quarter of the file until a second GET
    // came, and the content changes under that second GET: the task has
    // written something and learns of the change whatever its pace.
    fault.bodyHoldAfter = size / 4;
    fault.bodyHoldUntil = [this] { return mirror.Stats("/game.zip").gets >= 2; };
    fault.switchAfterGets = 2;
    fault.switchSize = size / 2;
    fault.switchSeed = kSeed + 1;
    // The probe that follows the change waits until the mirror ends.
    fault.holdUntil = [this] { return mirror.Stats("/game.zip").heads < 2; };
    mirror.SetFault("/game.zip", fault);
    Start({"/game.zip"});
    ASSERT_TRUE(WaitUntil([&] { return mirror.Stats("/game.zip").heads >= 2; }, std::chrono::seconds(60)));
    StopDownloadTask(target);
    WaitEnded();
    ASSERT_TRUE(EngineReports::Has(Stopped));
    DownloadProgress stopped = EngineReports::First(Stopped);
    EXPECT_EQ(stopped.text, "");
    EXPECT_EQ(stopped.percent, 0.0);
    EXPECT_GT(stopped.totalSize, 0);
    EXPECT_EQ(stopped.leftSize, static_cast<uint64_t>(stopped.totalSize));
}

// A redirect hands out an address with a password: the requests use it, but
// the record and the validator file beside the download keep the address
// without it, and the next run still continues from them.
TEST_F(TaskTest, CredentialsFromARedirectAreNotStored)
{
    const int64_t size = 3000000;
    Serve("/game.zip", size);
    mirror.SetValidators("/game.zip", ServedValidators{true, false});
    MirrorFault slow;
    slow.rateLimit = 200000;
    mirror.SetFault("/game.zip", slow);
    std::string located = mirror.Url("/game.zip?sig=1");
    located.insert(7, "user:secret@");
    MirrorFault redirect;
    redirect.redirectTo = located;
    mirror.SetFault("/redir.zip", redirect);
    Start({"/redir.zip"}, 0, true);
    ASSERT_TRUE(WaitUntil([] { return EngineReports::Percent() > 0.1; }));
    StopDownloadTask(target);
    WaitEnded();
    for (const std::string& path : {RecordFilePath(target), ValidatorFilePath(target)}) {
        std::string stored = ReadFile(path);
        EXPECT_EQ(stored.find("secret"), std::string::npos) << path;
        EXPECT_NE(stored.find("127.0.0.1:" + std::to_string(mirror.Port()) + "/game.zip?sig=1"),
                  std::string::npos)
            << path;
    }
    EXPECT_NE(mirror.Stats("/game.zip").getTargets.size(), 0u) << "the located address was not requested";

    mirror.ClearFault("/game.zip");
    EngineReports::Clear();
    ResetEngineStats();
    Start({"/redir.zip"}, 0, true);
    WaitEnded();
    EXPECT_EQ(GetEngineStats().resumes, 1u);
    EXPECT_TRUE(mirror.Matches("/game.zip", target));
}

TEST_F(TaskTest, RecordWithZeroEntriesCompletesAtOnce)
{
    Serve("/game.zip", 4000);
    // Also creates the pkg directory, which WriteFile on the next line needs. The contents are
    // then the finished file, as a stop just before the final rename would leave them.
    ASSERT_TRUE(CreateSizedFile(DataFilePath(target), 4000));
    WriteFile(DataFilePath(target), TestMirror::Generate(4000, kSeed));
    ResumeRecord record;
    record.SetPath(target);
    // All 4000 bytes downloaded and no entries listed: the totals add up, so the record counts as
    // complete and nothing is left to request.
    record.SetSizes(4000, 4000);
    ASSERT_TRUE(record.Store(RecordFilePath(target)));
    Start({"/game.zip"});
    WaitEnded();
    std::vector<DownloadProgress> reports = EngineReports::Get();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].status, Completed);
    EXPECT_EQ(mirror.Stats("/game.zip").FileGets(), 0);
    EXPECT_TRUE(mirror.Matches("/game.zip", target));
    EXPECT_FALSE(FileExists(RecordFilePath(target)));
}

TEST_F(TaskTest, ForeignRecordIsIgnoredAndTheDownloadStartsAfresh)
{
    Serve("/game.zip", 4000);
    ASSERT_TRUE(CreateSizedFile(DataFilePath(target), 4000));
    std::string victim = dir / "victim.bin";
    WriteFile(victim, std::string(4000, 'v'));
    ResumeRecord record;
    // The record lies at the right place but names another file. The engine must not write where
    // the record points, which the last check on the victim confirms.
    record.SetPath(victim);  // another file
    record.AddEntry({0, 3999, mirror.Url("/game.zip")});
    ASSERT_TRUE(record.Store(RecordFilePath(target)));
    Start({"/game.zip"});
    WaitEnded();
    EXPECT_EQ(GetEngineStats().resumesRefused, 1u);
    EXPECT_TRUE(mirror.Matches("/game.zip", target));
    EXPECT_EQ(ReadFile(victim), std::string(4000, 'v'));
}

TEST_F(TaskTest, TwoStartsForOnePathRunOneTask)
{
    Serve("/game.zip", 200000);
    MirrorFault slow;
    // Keeps the first task running while the second start arrives.
    slow.rateLimit = 400000;
    mirror.SetFault("/game.zip", slow);
    Start({"/game.zip"});
    Start({"/game.zip"});
    // The target path identifies a task, so the second start adds none. The single HEAD request
    // below shows that it did not even probe.
    EXPECT_EQ(GetRegisteredTaskCount(), 1);
    WaitEnded();
    int completed = 0, ended = 0;
    for (const DownloadProgress& p : EngineReports::Get()) {
        completed += p.status == Completed;
        ended += p.status == Ended;
    }
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(mirror.Stats("/game.zip").heads, 1);
}

TEST_F(TaskTest, LibraryIsTornDownAfterTheLastTaskAndSetUpAgain)
{
    Serve("/game.zip", 1000);
    Start({"/game.zip"});
    // Start has the library ready by the time it returns; no waiting is needed here, unlike for
    // the clean-up.
    EXPECT_TRUE(IsTransferLibraryReady());
    WaitEnded();
    // The task leaves the registry first and is destroyed after; the clean-up
    // follows its destruction.
    EXPECT_TRUE(WaitUntil([] { return !IsTransferLibraryReady(); }));
    EXPECT_EQ(IsAllTasksDone(), 1);
    // Without this the old file would satisfy the last check even if the second download wrote
    // nothing.
    remove(target.c_str());
    EngineReports::Clear();
    Start({"/game.zip"});
    WaitEnded();
    EXPECT_TRUE(EngineReports::Has(Completed));
    EXPECT_TRUE(mirror.Matches("/game.zip", target));
}

TEST_F(TaskTest, FailedRangeIsRetriedWhereItStopped)
{
    Serve("/game.zip", 500000);
    MirrorFault cut;
    // Bytes 0 to 123455 arrive before the cut and are kept, so the next request has to begin at
    // 123456.
    cut.cutAfter = 123456;
    cut.times = 2;  // the probe's GET of the first byte, then the first range
    mirror.SetFault("/game.zip", cut);
    Start({"/game.zip"});
    WaitEnded();
    EXPECT_TRUE(EngineReports::Has(Completed));
    EXPECT_TRUE(mirror.Matches("/game.zip", target));
    std::vector<std::string> ranges = mirror.Stats("/game.zip").FileRanges();
    ASSERT_GE(ranges.size(), 2u);
    // Where the retry ends depends on whether a split came first (a slow
    // machine takes over a second to retry): only its start is fixed.
    EXPECT_EQ(ranges[1].rfind("bytes=123456-", 0), 0u) << ranges[1];
}

TEST_F(TaskTest, MirrorThatIgnoresRangesStillYieldsTheWholeFile)
{
    Serve("/whole.zip", 2000000);
    MirrorFault whole;
    whole.ignoreRange = true;
    // Slow enough for several status passes, in which a mirror that honoured ranges would have
    // been given a split.
    whole.rateLimit = 1000000;
    mirror.SetFault("/whole.zip", whole);
    Start({"/whole.zip"});
    WaitEnded();
    EXPECT_TRUE(EngineReports::Has(Completed));
    EXPECT_TRUE(mirror.Matches("/whole.zip", target));
    EXPECT_EQ(mirror.Stats("/whole.zip").FileGets(), 1);  // no later range went there
}

TEST_F(TaskTest, MirrorConfirmedLaterJoinsThroughASplit)
{
    Serve("/a.zip", 2000000);
    Serve("/b.zip", 2000000);
    MirrorFault slow;
    slow.rateLimit = 300000;
    mirror.SetFault("/a.zip", slow);
    MirrorFault late = slow;
    late.holdUntil = mirror.AfterFileGets("/a.zip");  // /a.zip has the whole file
    mirror.SetFault("/b.zip", late);
    Start({"/a.zip", "/b.zip"});
    WaitEnded();
    EXPECT_GE(mirror.Stats("/b.zip").gets, 1);
    EXPECT_TRUE(mirror.Matches("/a.zip", target));
}

TEST_F(TaskTest, RedirectsAreResolvedToTheEndOfTheChain)
{
    // Large, so that a resolution that fetched the body would be plain from the bytes sent. Up to
    // a quarter is allowed, since some data may be on its way before the connection is closed.
    const int64_t size = 30 * 1024 * 1024;
    Serve("/final.zip", size);
    MirrorFault hop;
    hop.redirectTo = "/final.zip";
    mirror.SetFault("/hop2.zip", hop);
    hop.redirectTo = "/hop2.zip";
    mirror.SetFault("/hop1.zip", hop);
    hop.redirectTo = "file:///etc/passwd";
    mirror.SetFault("/local.zip", hop);
    hop.redirectTo = "/loop.zip";
    mirror.SetFault("/loop.zip", hop);

    curl_global_init(CURL_GLOBAL_ALL);
    CSingleTask task;
    std::vector<std::string> urls = {mirror.Url("/hop1.zip"), mirror.Url("/local.zip"),
                                     mirror.Url("/loop.zip"), mirror.Url("/final.zip")};
    std::vector<std::string> resolved = urls;
    task.ResolveRedirects(resolved);
    // The first URL went through two hops. A chain that leads to a file: address or never ends
    // leaves its URL as it was, so those mirrors fail or succeed later on their own.
    EXPECT_EQ(resolved, (std::vector<std::string>{mirror.Url("/final.zip"), urls[1], urls[2], urls[3]}));
    // The body was not fetched.
    EXPECT_LT(mirror.Stats("/final.zip").bodyBytes, size / 4);
    curl_global_cleanup();
}

// The death test's child runs the test again in a process of its own, with a
// fixture of its own. It downloads into a folder of the parent's fixture, which
// the parent removes once the child is gone. The child must not remove it
// itself before it exits: on Windows the files a running download holds open
// stay listed until they are closed, and std::filesystem::remove_all retries
// them until then (under Wine it spun as long as the download ran).
constexpr char kExitFolderVariable[] = "ORVANE_TEST_EXIT_FOLDER";

void SetVariable(const char* name, const std::string& value)  // "" removes it
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    // Setting an empty value would leave the variable present, and the test below takes any value
    // that is present, even an empty one, as the folder from its parent.
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

TEST_F(TaskTest, ExitStopsRunningTasksWithoutHanging)
{
    // This style starts the test program anew for the child instead of only forking, which matters
    // because the mirror and the engine run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Set only in the child, which inherits the environment. That is how the two runs of this same
    // body tell which one they are.
    const char* inherited = getenv(kExitFolderVariable);
    std::string folder = inherited ? inherited : dir / "child";
    if (!inherited)
        SetVariable(kExitFolderVariable, folder);
    std::string childTarget = folder + "/pkg/game.zip";
    // Code 7 is reached only while the task is still running and its data file exists; otherwise
    // the child exits with 1 and the test fails. exit does not destroy local objects, so the
    // mirror is still there while the engine shuts down.
    EXPECT_EXIT(
        {
            TestMirror local;
            local.AddFile("/game.zip", 50000000, kSeed);
            MirrorFault slow;
            slow.rateLimit = 100000;
            local.SetFault("/game.zip", slow);
            StartDownloadTask({local.Url("/game.zip")}, childTarget, nullptr, 0, false);
            WaitUntil([&] { return local.Stats("/game.zip").gets > 0; });
            bool running = IsAllTasksDone() == 0 && FileExists(DataFilePath(childTarget));
            exit(running ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
    // A repeat of the test in this process would otherwise take itself for the child.
    SetVariable(kExitFolderVariable, "");
}

TEST_F(TaskTest, EveryEndingWithoutTheFileCarriesAReason)
{
    GetEngineSettings().retryBackoffMs = 20;
    GetEngineSettings().probeTimeoutMs = 500;
    SilentListener silent;
    Serve("/e500.zip", 1000);
    Serve("/e403.zip", 1000);
    Serve("/shifted.zip", 100000);
    MirrorFault fault;
    fault.status = 500;
    mirror.SetFault("/e500.zip", fault);
    fault.status = 403;
    mirror.SetFault("/e403.zip", fault);
    fault = MirrorFault{};
    fault.rangeShift = 16;  // the probe is answered, every range request is not ours
    mirror.SetFault("/shifted.zip", fault);
    struct Case {
        std::string url;
        int status;
        std::string reason;
        Reason code;
    };
    std::vector<Case> cases = {
        {"/e500.zip", Failed, "HTTP 500", Reason::HttpStatus},
        {"/e403.zip", Failed, "HTTP 403", Reason::HttpStatus},  // after a GET of the first byte
        {"http://127.0.0.1:1/closed.zip", Failed, ReasonPhrase(Reason::ConnectionRefused),
         Reason::ConnectionRefused},
        {silent.Url("/silent.zip"), Failed, ReasonPhrase(Reason::TimedOut), Reason::TimedOut},
        {"/shifted.zip", Stopped, ReasonPhrase(Reason::WrongRange), Reason::WrongRange},  // no mirror left
    };
    for (const Case& c : cases) {
        EngineReports::Clear();
        Start({c.url});
        Reason code = Reason::NoReason;
        std::string reason = WaitForReason(c.status, &code);
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.url << ": " << reason;
        EXPECT_EQ(code, c.code) << c.url << ": " << reason;
        EXPECT_FALSE(FileExists(target)) << c.url;
    }
    // The range request of the shifted mirror was tried a few times, then given up.
    EXPECT_GE(mirror.Stats("/shifted.zip").FileGets(), 2);
    EXPECT_LE(mirror.Stats("/shifted.zip").gets, 6);
}

TEST_F(TaskTest, FailingMirrorListedFirstGivesItsRangeToTheGoodOne)
{
    GetEngineSettings().retryBackoffMs = 20;
    for (const char* path : {"/shifted.zip", "/good.zip"})
        Serve(path, 400000);
    MirrorFault shifted;
    shifted.rangeShift = 16;
    mirror.SetFault("/shifted.zip", shifted);
    MirrorFault late;
    late.holdUntil = mirror.AfterFileGets("/shifted.zip");  // the failing mirror takes the whole file
    mirror.SetFault("/good.zip", late);
    Start({"/shifted.zip", "/good.zip"});
    WaitEnded();
    EXPECT_TRUE(EngineReports::Has(Completed));
    EXPECT_TRUE(mirror.Matches("/good.zip", target));
    EXPECT_GE(mirror.Stats("/shifted.zip").gets, 1);
    EXPECT_GE(GetEngineStats().retries, 1u);
}

TEST_F(TaskTest, SilentMirrorNeitherHoldsTheDownloadNorSlowsTheLoop)
{
    SilentListener silent;
    // A download without a size from the caller waits for every probe, up
    // to their bound, before it is handed over (a mirror may yet name
    // another file): the bound is shortened, and only it may hold the end.
    GetEngineSettings().probeTimeoutMs = 1000;
    Serve("/game.zip", 100);
    MirrorFault hop;
    hop.redirectTo = "/game.zip";
    mirror.SetFault("/hop.zip", hop);
    // With redirects resolved first, each mirror's probe follows its own
    // resolution: the silent one holds up nobody either way.
    for (bool resolve : {false, true}) {
        EngineReports::Clear();
        remove(target.c_str());
        auto begin = std::chrono::steady_clock::now();
        Start({silent.Url("/game.zip"), resolve ? "/hop.zip" : "/game.zip"}, 0, resolve);
        WaitEnded();
        EXPECT_TRUE(mirror.Matches("/game.zip", target)) << resolve;
        // Generous: the probe bound is 1 s and the resolution bound 10 s.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5)) << resolve;
    }
    EXPECT_EQ(mirror.Stats("/hop.zip").heads, 0);  // probed at the end of its chain
}

TEST_F(TaskTest, StopEndsRedirectResolutionAtOnce)
{
    SilentListener silent;
    Start({silent.Url("/a.zip"), silent.Url("/b.zip"), silent.Url("/c.zip")}, 0, true);
    // Gives the task time to get into the resolution before it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto begin = std::chrono::steady_clock::now();
    StopDownloadTask(target);
    WaitGone();
    // Below the 10 second bound of a single resolution, so the stop must interrupt the wait rather
    // than sit it out.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    std::vector<DownloadProgress> reports = EngineReports::Get();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, Stopped);
    // A stop asked for by the caller has no reason text; a Stopped report after losing the last
    // mirror does have one.
    EXPECT_EQ(reports[0].text, "");
}

TEST_F(TaskTest, ExistingTargetIsKeptUntilTheNewFileIsComplete)
{
    Serve("/game.zip", 5000);
    MirrorFault missing;
    missing.status = 404;
    mirror.SetFault("/game.zip", missing);
    std::filesystem::create_directories(dir / "pkg");
    WriteFile(target, "the player's old file");
    Start({"/game.zip"});
    EXPECT_EQ(WaitForReason(Failed), "HTTP 404: " + mirror.Url("/game.zip"));
    // The failed download wrote nothing to the target itself, so the earlier file survives. Only
    // the complete download below replaces it.
    EXPECT_EQ(ReadFile(target), "the player's old file");
    mirror.ClearFault("/game.zip");
    EngineReports::Clear();
    Start({"/game.zip"});
    WaitEnded();
    EXPECT_TRUE(mirror.Matches("/game.zip", target));
}

TEST_F(TaskTest, LinksAtTheTasksOwnNamesAreNeverFollowed)
{
    Serve("/game.zip", 5000);
    std::filesystem::create_directories(dir / "pkg");
    std::string victim = dir / "victim.bin";
    for (const std::string& name :
         {DataFilePath(target), RecordFilePath(target), ValidatorFilePath(target)}) {
        WriteFile(victim, "keep");
        std::error_code error;
        std::filesystem::create_symlink(victim, name, error);
        if (error)
            GTEST_SKIP() << "this system does not let the test create a link: " << error.message();
        EngineReports::Clear();
        Start({"/game.zip"});
        std::string reason = WaitForReason(Failed);
        EXPECT_EQ(reason.rfind(ReasonPhrase(Reason::CannotWrite), 0), 0u) << name << ": " << reason;
        EXPECT_EQ(ReadFile(victim), "keep") << name;
        std::filesystem::remove(name);
    }
}

TEST_F(TaskTest, DataFileThatCannotBeMadeEndsWithAReason)
{
    Serve("/game.zip", 5000);
    WriteFile(dir / "plain", "a file, not a directory");
    target = dir / "plain/game.zip";
    Start({"/game.zip"});
    std::string reason = WaitForReason(Failed);
    EXPECT_EQ(reason.rfind(ReasonPhrase(Reason::CannotWrite), 0), 0u) << reason;
    EXPECT_EQ(EngineReports::Get().size(), 1u);
}

TEST_F(TaskTest, ConnectionsCutEveryFewBytesAreContinuedAtOnce)
{
    const int64_t size = 1000000;
    Serve("/game.zip", size);
    MirrorFault cut;
    // No number of times is set here, so later answers are cut as well. One connection alone would
    // need ten answers of 100000 bytes for the file.
    cut.cutAfter = 100000;
    mirror.SetFault("/game.zip", cut);
    Start({"/game.zip"});
    WaitEnded();
    EXPECT_TRUE(EngineReports::Has(Completed));
    EXPECT_TRUE(mirror.Matches("/game.zip", target));
    // A cut connection that had delivered bytes counts as a reconnect and not as a retry. The
    // bound is well below ten because splits make ranges short enough to finish uncut.
    EXPECT_GE(GetEngineStats().reconnects, 5u);
    EXPECT_EQ(GetEngineStats().retries, 0u);
}

TEST_F(TaskTest, FileThatChangesLengthMidDownloadIsFetchedAfresh)
{
    std::string served = dir / "served.bin";
    WriteFile(served, TestMirror::Generate(3000000, 1));
    // Served from disk so that its contents can be exchanged while the download is running.
    mirror.AddDiskFile("/game.zip", served);
    MirrorFault slow;
    slow.rateLimit = 400000;
    mirror.SetFault("/game.zip", slow);
    Start({"/game.zip"});
    // The exchange must come after bytes of the old file have arrived; otherwise there would be
    // nothing to discard.
    ASSERT_TRUE(WaitUntil([&] { return mirror.Stats("/game.zip").bodyBytes > 200000; }));
    WriteFile(served, TestMirror::Generate(2500000, 2));
    mirror.ClearFault("/game.zip");
    WaitEnded();
    EXPECT_TRUE(EngineReports::Has(Completed));
    // Compared with the new contents as a whole: different seeds give different bytes, so
    // leftovers of the first file would show.
    EXPECT_EQ(ReadFile(target), TestMirror::Generate(2500000, 2));
    EXPECT_GE(GetEngineStats().restarts, 1u);
}

TEST_F(TaskTest, ServerWithoutRangesContinuesFromByteZero)
{
    const int64_t size = 2000000;
    Serve("/whole.zip", size);
    MirrorFault whole;
    whole.ignoreRange = true;
    whole.rateLimit = 500000;
    mirror.SetFault("/whole.zip", whole);
    Start({"/whole.zip"});
    ASSERT_TRUE(WaitUntil([] {
        for (const DownloadProgress& p : EngineReports::Get())
            if (p.status == Downloading && p.leftSize < 1700000)
                return true;
        return false;
    }));
    StopDownloadTask(target);
    WaitEnded();
    // The stop leaves a record even for a mirror without ranges, and the next start then finds one
    // whose missing bytes do not begin at zero.
    ASSERT_TRUE(FileExists(RecordFilePath(target)));
    whole.rateLimit = 0;
    // The mirror still ignores ranges, so the second run gets the body from its first byte and
    // must place it correctly over the data already there.
    mirror.SetFault("/whole.zip", whole);
    EngineReports::Clear();
    Start({"/whole.zip"});
    WaitEnded();
    EXPECT_TRUE(EngineReports::Has(Completed));
    EXPECT_TRUE(mirror.Matches("/whole.zip", target));
}

TEST_F(TaskTest, SpeedLimitIsOneBudgetAndTheShownSpeedIsWhatArrived)
{
    // One connection only (no ranges): it must get the whole budget, not a
    // share meant for ten, and the speed shown is what arrived.
    const int limit = 1000000;
    // At the limit the file takes about 2.5 seconds, long enough for several reports after the
    // first, which is skipped below.
    Serve("/whole.zip", 2500000);
    MirrorFault whole;
    whole.ignoreRange = true;
    mirror.SetFault("/whole.zip", whole);
    Start({"/whole.zip"}, limit);
    WaitEnded();
    EXPECT_TRUE(EngineReports::Has(Completed));
    EXPECT_TRUE(mirror.Matches("/whole.zip", target));
    double fastest = 0;
    std::vector<DownloadProgress> reports = EngineReports::Get();
    for (size_t i = 1; i < reports.size(); ++i)  // the first report's window includes the probes
        if (reports[i].status == Downloading)
            fastest = std::max(fastest, reports[i].speed);
    // A tenth of the budget would be 100000, far below the bound of about 333000, so the check
    // tells the two apart even on a slow machine.
    EXPECT_GT(fastest, limit / 3.0) << "the one connection got a tenth of the budget, or no speed was shown";
    // The margin of 60 percent allows for bytes that bunch up within one short measuring window.
    EXPECT_LT(fastest, limit * 1.6) << "more arrived than the limit allows";
}

TEST_F(TaskTest, ASpeedLimitChangedMidDownloadReachesEveryConnectionAtOnce)
{
    // Slow connections keep the download going while the limit changes; the
    // reports say what the connections set on their transfers.
    Serve("/big.zip", 64 << 20);
    MirrorFault slow;
    slow.rateLimit = 256 << 10;
    mirror.SetFault("/big.zip", slow);
    Start({"/big.zip"});
    ASSERT_TRUE(WaitUntil([] { return GetEngineStats().activeTransfers >= 3; }));
    auto reportWhere = [](const std::function<bool(const DownloadProgress&)>& holds) {
        EngineReports::Clear();
        return WaitUntil([&holds] {
            for (const DownloadProgress& p : EngineReports::Get())
                if (p.status == Downloading && holds(p))
                    return true;
            return false;
        });
    };
    struct Case {
        int64_t limit;
        const char* what;
    } cases[] = {{3 << 20, "a limit set mid-download"},
                 {1 << 20, "a lower one"},
                 {0, "the limit lifted"},
                 {5 << 20, "a limit again"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(SetDownloadSpeedLimit(target, c.limit), 0);
        // Shared evenly, the shares add up to the limit less at most one byte
        // per connection; lifted, no connection keeps one.
        EXPECT_TRUE(reportWhere([&c](const DownloadProgress& p) {
            return c.limit == 0 ? p.appliedLimit == 0
                                : p.appliedLimit <= c.limit && p.appliedLimit > c.limit - kGetterCap;
        })) << "the limit did not reach the connections";
    }
    StopDownloadTask(target);
    WaitEnded();
    EXPECT_EQ(SetDownloadSpeedLimit(target, 1 << 20), -1) << "no task runs any more";
}

}  // namespace
