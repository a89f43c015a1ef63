// Downloads of a set of byte ranges of a file: exact bytes in every range and
// zeros between them, cut connections, a stop and a resume, a caller's check
// that finds a mirror's bytes wrong, requests whose ranges do not fit, and
// how many requests and connections many small ranges take.
#include "DownloadEngine.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "EngineDefaults.h"
#include "EngineReports.h"
#include "EngineStats.h"
#include "Files.h"
#include "LogRecorder.h"
#include "RangeSet.h"
#include "ResumeRecord.h"
#include "TempDir.h"
#include "TestMirror.h"
#include "ValidatorFile.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSeed = 41;
constexpr int64_t kKiB = 1024;

// The caller's check of the ranges tests hand to the engine: the data file's
// bytes against the true content, and how often each range was checked.
struct RangeChecks {
    std::mutex lock;
    std::string content;
    std::string dataPath;
    std::map<uint64_t, int> calls;  // by first byte
    std::map<uint64_t, int> failures;

    bool Check(uint64_t first, uint64_t last)
    {
        std::string bytes(static_cast<size_t>(last - first + 1), '\0');
        FILE* f = fopen(dataPath.c_str(), "rb");
        bool read = f && fseek(f, static_cast<long>(first), SEEK_SET) == 0 &&
                    fread(&bytes[0], 1, bytes.size(), f) == bytes.size();
        if (f)
            fclose(f);
        bool ok = read && bytes == content.substr(static_cast<size_t>(first), bytes.size());
        std::lock_guard<std::mutex> guard(lock);
        calls[first]++;
        failures[first] += ok ? 0 : 1;
        return ok;
    }
    int Calls(uint64_t first)
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls[first];
    }
    int Failures(uint64_t first)
    {
        std::lock_guard<std::mutex> guard(lock);
        return failures[first];
    }
};

MirrorFault Damaged(int64_t from, int64_t to)
{
    MirrorFault fault;
    fault.corruptFrom = from;
    fault.corruptTo = to;
    return fault;
}

// `count` ranges of `length` bytes spread evenly over a file of `size` bytes.
ByteRanges Spread(int64_t size, int count, uint64_t length)
{
    ByteRanges ranges;
    uint64_t step = static_cast<uint64_t>(size) / static_cast<uint64_t>(count);
    for (int i = 0; i < count; ++i)
        ranges.emplace_back(i * step + 7, i * step + 7 + length - 1);
    return ranges;
}

// The spans of a fresh start share the ranges' bytes evenly, start and end
// on their bytes, and together hold every byte once.
TEST(RangePlan, SpansShareTheRangesBytesEvenly)
{
    struct Case {
        const char* name;
        ByteRanges ranges;
        int parts;
        size_t spans;
    };
    const Case cases[] = {
        {"OneRangeInThree", {{100, 399}}, 3, 3},
        {"ManyRangesInFour", Spread(1 << 20, 50, 1000), 4, 4},
        {"FewerBytesThanParts", {{5, 5}, {9, 10}}, 10, 3},
        {"UnevenRanges", {{0, 0}, {10, 10009}, {20000, 20001}}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteRanges spans = PlanRangeSpans(c.ranges, c.parts);
        ASSERT_EQ(spans.size(), c.spans);
        uint64_t total = TotalBytes(c.ranges), sum = 0, least = total, most = 0;
        for (size_t i = 0; i < spans.size(); ++i) {
            uint64_t bytes = BytesWithin(c.ranges, spans[i].first, spans[i].second);
            sum += bytes;
            least = std::min(least, bytes);
            most = std::max(most, bytes);
            EXPECT_EQ(BytesWithin(c.ranges, spans[i].first, spans[i].first), 1u) << "span " << i;
            EXPECT_EQ(BytesWithin(c.ranges, spans[i].second, spans[i].second), 1u) << "span " << i;
            EXPECT_TRUE(i == 0 || spans[i].first > spans[i - 1].second) << "span " << i;
        }
        EXPECT_EQ(sum, total);
        EXPECT_LE(most - least, 1u);
    }
}

class RangeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineReports::Clear();
        ResetEngineStats();
        GetEngineSettings().statusPeriodMs = 200;
        GetEngineSettings().settleMs = 100;
        GetEngineSettings().retryBackoffMs = 100;
        target = dir / "pkg/game.zip";
        checks.dataPath = DataFilePath(target);
    }
    void TearDown() override { EXPECT_TRUE(WaitEngineIdle()); }

    void Serve(const std::vector<std::string>& paths, int64_t size)
    {
        content = TestMirror::Generate(size, kSeed);
        checks.content = content;
        for (const std::string& path : paths)
            mirror.AddFile(path, size, kSeed);
    }
    DownloadRequest Request(const std::vector<std::string>& paths, const ByteRanges& ranges,
                            bool check = false)
    {
        DownloadRequest request;
        for (const std::string& path : paths)
            request.urls.push_back(mirror.Url(path));
        request.targetPath = target;
        request.callback = &EngineReports::Callback;
        request.expectedSize = static_cast<int64_t>(content.size());
        request.ranges = ranges;
        if (check)
            request.rangeCheck = [this](uint64_t first, uint64_t last) { return checks.Check(first, last); };
        return request;
    }
    void Run(const DownloadRequest& request) { ASSERT_EQ(RunDownloadToEnd(request), ""); }
    // The target holds the true bytes in every range and zeros elsewhere,
    // and the download's own files are gone.
    void ExpectRangesOnly(const ByteRanges& ranges)
    {
        ASSERT_TRUE(EngineReports::Has(Completed)) << EngineReports::First(Stopped).text;
        EXPECT_EQ(EngineReports::First(Completed).totalSize, static_cast<int64_t>(TotalBytes(ranges)));
        std::string got = ReadFile(target);
        ASSERT_EQ(got.size(), content.size());
        std::string want(content.size(), '\0');
        for (const auto& r : ranges)
            want.replace(r.first, r.second - r.first + 1, content, r.first, r.second - r.first + 1);
        EXPECT_TRUE(got == want) << "the file is not the ranges' bytes with zeros between them";
        for (const std::string& path :
             {DataFilePath(target), RecordFilePath(target), ValidatorFilePath(target)})
            EXPECT_FALSE(fs::exists(path)) << path << " left after Completed";
    }

    EngineDefaultsGuard settings;
    LogRecorder log;
    TestMirror mirror;
    TempDir dir;
    std::string target;
    std::string content;
    RangeChecks checks;
};

TEST_F(RangeTest, EveryRangeHoldsItsBytesAndNothingElseIsFetched)
{
    struct Case {
        const char* name;
        int64_t size;
        ByteRanges ranges;
        int mirrors;
        MirrorFault fault;  // of every mirror
    };
    MirrorFault cut;  // each of the first GETs breaks off mid-range
    cut.cutAfter = 40 * kKiB;
    cut.times = 4;
    MirrorFault slow;  // slow enough for a split of the large range
    slow.rateLimit = 2 * 1024 * kKiB;
    const Case cases[] = {
        // The first and the last byte, touching ranges (one request), one byte.
        {"Scattered",
         1024 * kKiB,
         {{0, 9}, {100, 199}, {200, 4095}, {500000, 500000}, {1024 * kKiB - 10, 1024 * kKiB - 1}},
         1,
         {}},
        {"TwoMirrors", 1024 * kKiB, Spread(1024 * kKiB, 12, 20 * kKiB), 2, {}},
        {"CutMidRange", 1024 * kKiB, {{1000, 200 * kKiB}, {300 * kKiB, 500 * kKiB}}, 1, cut},
        {"LargeRangeSplit",
         8 * 1024 * kKiB,
         {{10, 99}, {1024 * kKiB, 4 * 1024 * kKiB}, {7 * 1024 * kKiB, 7 * 1024 * kKiB + 5}},
         1,
         slow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetEngineStats();
        fs::remove(target);
        std::vector<std::string> paths;
        for (int i = 0; i < c.mirrors; ++i)
            paths.push_back(std::string("/") + c.name + std::to_string(i));
        Serve(paths, c.size);
        for (const std::string& path : paths)
            mirror.SetFault(path, c.fault);
        Run(Request(paths, c.ranges));
        ExpectRangesOnly(c.ranges);
        int64_t sent = 0;
        for (const std::string& path : paths)
            sent += mirror.Stats(path).bodyBytes;
        uint64_t wanted = TotalBytes(c.ranges);
        // The probes' first bytes, and what a connection cut at a split
        // had under way, are all that may come on top.
        EXPECT_GE(static_cast<uint64_t>(sent), wanted);
        EXPECT_LE(static_cast<uint64_t>(sent), wanted + wanted / 10 + 2 * static_cast<uint64_t>(c.mirrors));
        if (std::string(c.name) == "LargeRangeSplit") {
            EXPECT_GE(GetEngineStats().splits, 1u);
        }
        if (std::string(c.name) == "CutMidRange") {
            EXPECT_GE(GetEngineStats().reconnects, 1u);
        }
    }
}

#ifndef _WIN32
TEST_F(RangeTest, TheDataFileTakesOnlyTheBlocksOfItsRanges)
{
    const int64_t size = 32 * 1024 * kKiB;
    Serve({"/big"}, size);
    ByteRanges ranges = Spread(size, 4, 64 * kKiB);
    std::atomic<int64_t> blocks{-1};
    DownloadRequest request = Request({"/big"}, ranges);
    // Seen from the check, while the data file still has its own name.
    request.rangeCheck = [this, &blocks](uint64_t, uint64_t) {
        struct stat info;
        if (stat(DataFilePath(target).c_str(), &info) == 0)
            blocks = static_cast<int64_t>(info.st_blocks);
        return true;
    };
    Run(request);
    ExpectRangesOnly(ranges);
    ASSERT_GE(blocks.load(), 0);
    EXPECT_LT(blocks.load() * 512, 8 * 1024 * kKiB) << "the data file reserved its gaps";
}
#endif

TEST_F(RangeTest, AStoppedDownloadResumesOnlyItsOutstandingRanges)
{
    const int64_t size = 2 * 1024 * kKiB;
    Serve({"/game.zip"}, size);
    ByteRanges ranges = {{5, 300 * kKiB}, {600 * kKiB, 900 * kKiB}, {1500 * kKiB, 1800 * kKiB}};
    MirrorFault slow;
    slow.rateLimit = 300 * kKiB;
    mirror.SetFault("/game.zip", slow);
    EngineReports::Clear();
    ASSERT_EQ(StartDownloadTask(Request({"/game.zip"}, ranges)), 0);
    ASSERT_TRUE(WaitUntil([] { return EngineReports::Percent() > 0.15; }, std::chrono::seconds(20)));
    StopDownloadTask(target);
    ASSERT_TRUE(WaitUntil([] { return EngineReports::Has(Ended); }, std::chrono::seconds(20)));
    ASSERT_TRUE(WaitEngineIdle());
    ASSERT_TRUE(EngineReports::Has(Stopped));

    // The record lists what is left, and nothing outside the ranges.
    ResumeRecord record;
    ASSERT_TRUE(record.Load(RecordFilePath(target)));
    ByteRanges left;
    for (const ResumeEntry& e : record.Entries())
        left.emplace_back(static_cast<uint64_t>(e.start), static_cast<uint64_t>(e.end));
    ASSERT_FALSE(left.empty());
    EXPECT_TRUE(RangesInside(left, ranges));
    EXPECT_LT(TotalBytes(left), TotalBytes(ranges));
    EXPECT_EQ(static_cast<uint64_t>(record.Downloaded()) + TotalBytes(left), TotalBytes(ranges));

    mirror.ClearFault("/game.zip");
    int64_t sentBefore = mirror.Stats("/game.zip").bodyBytes;
    ResetEngineStats();
    Run(Request({"/game.zip"}, ranges, true));
    ExpectRangesOnly(ranges);
    EXPECT_EQ(GetEngineStats().resumes, 1u);
    int64_t sentAfter = mirror.Stats("/game.zip").bodyBytes - sentBefore;
    // (A chunk the mirror had under way when the first run stopped may count late.)
    EXPECT_LE(static_cast<uint64_t>(sentAfter), TotalBytes(left) + 64 * kKiB + 2)
        << "finished bytes were fetched again";
    // Every range passed the check in the run that completed, those the
    // first run finished included.
    for (const auto& r : ranges)
        EXPECT_EQ(checks.Calls(r.first), 1) << r.first;
}

TEST_F(RangeTest, ARangeThatFailsItsCheckComesAgainFromAnotherMirror)
{
    struct Case {
        const char* name;
        bool secondMirrorRight;
        bool interrupted;  // the bad range was written by an earlier run
    };
    const Case cases[] = {
        {"HealedFromTheOtherMirror", true, false},
        {"EveryMirrorWrong", false, false},
        {"WrittenBeforeAndCheckedOnResume", true, true},
    };
    const int64_t size = 1024 * kKiB;
    ByteRanges ranges = {{1000, 50 * kKiB}, {100 * kKiB, 180 * kKiB}, {700 * kKiB, 800 * kKiB}};
    const uint64_t bad = ranges[0].first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetEngineStats();
        LogRecorder::Clear();
        fs::remove(target);
        checks.calls.clear();
        checks.failures.clear();
        const std::string first = std::string("/a-") + c.name, second = std::string("/b-") + c.name;
        Serve({first, second}, size);
        mirror.SetFault(first, Damaged(static_cast<int64_t>(bad) + 10, static_cast<int64_t>(bad) + 10));
        MirrorFault late;  // the damaged mirror takes the first ranges
        late.holdUntil = mirror.AfterFileGets(first);
        mirror.SetFault(second, c.secondMirrorRight
                                    ? late
                                    : Damaged(static_cast<int64_t>(bad) + 5, static_cast<int64_t>(bad) + 5));
        if (c.interrupted) {
            // An earlier run wrote the first two ranges, the first of them wrong,
            // and left the third one outstanding.
            fs::create_directories(fs::path(target).parent_path());
            std::string data(content.size(), '\0');
            for (size_t i = 0; i < 2; ++i)
                data.replace(ranges[i].first, ranges[i].second - ranges[i].first + 1, content,
                             ranges[i].first, ranges[i].second - ranges[i].first + 1);
            data[bad + 3] ^= 0x55;
            WriteFile(DataFilePath(target), data);
            ResumeRecord record;
            record.SetPath(target);
            uint64_t outstanding = ranges[2].second - ranges[2].first + 1;
            record.SetSizes(static_cast<int64_t>(TotalBytes(ranges) - outstanding), size);
            record.AddEntry({static_cast<int64_t>(ranges[2].first), static_cast<int64_t>(ranges[2].second),
                             mirror.Url(second)});
            ASSERT_TRUE(record.Store(RecordFilePath(target)));
            ASSERT_TRUE(StoreValidators(ValidatorFilePath(target), {{"#ranges", RangesDigest(ranges)}}));
            // Both mirrors are right now: whichever serves, the range written
            // wrong must be found by its check.
            mirror.ClearFault(first);
        }
        Run(Request({first, second}, ranges, true));
        EXPECT_EQ(checks.Failures(bad), 1 + (c.secondMirrorRight ? 0 : 1));
        if (!c.secondMirrorRight) {
            EXPECT_FALSE(EngineReports::Has(Completed));
            EXPECT_EQ(EngineReports::First(Stopped).text.rfind(ReasonPhrase(Reason::RangeUnservable), 0), 0u)
                << EngineReports::First(Stopped).text;
            EXPECT_FALSE(fs::exists(target));
            EXPECT_TRUE(fs::exists(RecordFilePath(target)));
            continue;
        }
        ExpectRangesOnly(ranges);
        EXPECT_EQ(checks.Calls(bad), 2);
        for (size_t i = 1; i < ranges.size(); ++i)
            EXPECT_EQ(checks.Calls(ranges[i].first), 1) << ranges[i].first;
        if (!c.interrupted) {
            // The mirror that sent it wrong was noted; the range came whole from the other one.
            EXPECT_GE(LogRecorder::Count("does not pass its check"), 1);
            bool asked = false;
            std::string whole = "bytes=" + std::to_string(bad) + "-" + std::to_string(ranges[0].second);
            for (const std::string& header : mirror.Stats(second).ranges)
                asked = asked || header == whole;
            EXPECT_TRUE(asked) << "the range was not asked again of the other mirror";
        } else {
            EXPECT_EQ(GetEngineStats().resumes, 1u);
        }
    }
}

// One range shared out to both mirrors from the start, one of them sending
// every byte of it wrong: its failed check cannot tell which mirror lied, so
// the range comes again from one mirror alone; the good mirror is never
// dropped, and the file ends exact.
TEST_F(RangeTest, ARangeBothMirrorsWroteWrongIsJudgedMirrorByMirror)
{
    const int64_t size = 1024 * kKiB;
    ByteRanges ranges = {{4096, 320 * kKiB}};
    Serve({"/liar", "/honest"}, size);
    // Slow enough (over a second) that both mirrors get a share.
    MirrorFault liar = Damaged(0, size - 1), honest;
    liar.rateLimit = honest.rateLimit = 128 * 1024;
    mirror.SetFault("/liar", liar);
    mirror.SetFault("/honest", honest);
    Run(Request({"/liar", "/honest"}, ranges, true));
    ExpectRangesOnly(ranges);
    EXPECT_GE(checks.Failures(ranges[0].first), 1);
    EXPECT_GE(mirror.Stats("/liar").gets, 1) << "the range was not shared out to both mirrors";
    EXPECT_GE(mirror.Stats("/honest").gets, 1);
}

// A mirror that answers ranges with the whole file would send every byte
// between them: it is not used for ranges, and the reason says why when no
// other mirror is there.
TEST_F(RangeTest, AMirrorThatSendsOnlyWholeFilesIsNotUsedForRanges)
{
    struct Case {
        const char* name;
        bool goodMirror;
    };
    const Case cases[] = {{"OnlyMirror", false}, {"BesideAGoodMirror", true}};
    const int64_t size = 32 * 1024 * kKiB;
    ByteRanges ranges = {{1000, 1999}, {20 * 1024 * kKiB, 20 * 1024 * kKiB + 99999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target);
        const std::string whole = std::string("/whole-") + c.name, good = std::string("/good-") + c.name;
        Serve({whole, good}, size);
        MirrorFault noRanges;
        noRanges.ignoreRange = true;
        mirror.SetFault(whole, noRanges);
        Run(Request(c.goodMirror ? std::vector<std::string>{whole, good} : std::vector<std::string>{whole},
                    ranges));
        EXPECT_LT(mirror.Stats(whole).bodyBytes, size / 2) << "the whole file was read";
        if (c.goodMirror) {
            ExpectRangesOnly(ranges);
            continue;
        }
        // Known from its probe already: no data file is made.
        EXPECT_EQ(EngineReports::Statuses(), std::vector<int>{Failed});
        EXPECT_EQ(EngineReports::First(Failed).text,
                  std::string(ReasonPhrase(Reason::BadAnswer)) + ": no ranges from " + mirror.Url(whole));
        EXPECT_FALSE(fs::exists(DataFilePath(target)));
    }
}

TEST_F(RangeTest, AWholeDownloadNeverContinuesFromARangedRecord)
{
    const int64_t size = 300 * kKiB;
    Serve({"/game.zip"}, size);
    ByteRanges ranges = {{100, 999}, {5000, 9999}};
    // A ranged run finished its first range; its gaps were never fetched.
    fs::create_directories(fs::path(target).parent_path());
    WriteFile(DataFilePath(target), std::string(static_cast<size_t>(size), '\0'));
    ResumeRecord record;
    record.SetPath(target);
    record.SetSizes(900, size);
    record.AddEntry({5000, 9999, mirror.Url("/game.zip")});
    ASSERT_TRUE(record.Store(RecordFilePath(target)));
    ASSERT_TRUE(StoreValidators(ValidatorFilePath(target), {{"#ranges", RangesDigest(ranges)}}));
    Run(Request({"/game.zip"}, {}));
    ASSERT_TRUE(EngineReports::Has(Completed)) << EngineReports::First(Stopped).text;
    EXPECT_TRUE(ReadFile(target) == content);
    EXPECT_EQ(GetEngineStats().resumesRefused, 1u);
}

TEST_F(RangeTest, RangesThatDoNotFitAreRefusedWithAReason)
{
    struct Case {
        const char* name;
        ByteRanges ranges;
        int64_t expectedSize;
        bool pieces;
    };
    const int64_t size = 10000;
    const Case cases[] = {
        {"Unsorted", {{500, 600}, {100, 200}}, size, false},
        {"Overlapping", {{100, 200}, {200, 300}}, size, false},
        {"EndsBeforeItStarts", {{300, 200}}, size, false},
        {"OutsideTheFile", {{9000, 10000}}, size, false},
        {"NoSizeGiven", {{0, 10}}, -1, false},
        {"WithPieceChecks", {{0, 10}}, size, true},
    };
    Serve({"/game.zip"}, size);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadRequest request = Request({"/game.zip"}, c.ranges);
        request.expectedSize = c.expectedSize;
        if (c.pieces) {
            request.pieces.length = size;
            request.pieces.sha256.resize(1);
        }
        Run(request);
        DownloadProgress failed = EngineReports::First(Failed);
        EXPECT_EQ(EngineReports::Statuses(), std::vector<int>{Failed});
        EXPECT_EQ(failed.text.rfind(ReasonPhrase(Reason::BadRangeList), 0), 0u) << failed.text;
        EXPECT_EQ(failed.totalSize, -1);
        EXPECT_FALSE(fs::exists(fs::path(target).parent_path())) << "a refused request touched the disk";
    }
    EXPECT_EQ(mirror.Stats("/game.zip").gets + mirror.Stats("/game.zip").heads, 0);
}

TEST_F(RangeTest, ManySmallRangesTakeOneRequestEachOnFewConnections)
{
    const int64_t size = 8 * 1024 * kKiB;
    Serve({"/game.zip"}, size);
    mirror.SetKeepAlive(true);
    // 400 entries of 2 KiB, every other one touching the one before.
    ByteRanges ranges;
    for (uint64_t i = 0; i < 200; ++i) {
        uint64_t at = 1000 + i * 40 * kKiB;
        ranges.emplace_back(at, at + 2 * kKiB - 1);
        ranges.emplace_back(at + 2 * kKiB, at + 4 * kKiB - 1);
    }
    Run(Request({"/game.zip"}, ranges, true));
    ExpectRangesOnly(ranges);
    MirrorStats stats = mirror.Stats("/game.zip");
    // One request for each run of touching ranges, on a handful of kept connections.
    // A split may cut one run in two.
    uint64_t splits = GetEngineStats().splits;
    EXPECT_GE(stats.FileGets(), 200);
    EXPECT_LE(static_cast<uint64_t>(stats.FileGets()), 200 + splits);
    EXPECT_LE(mirror.Connections(), 14);
    EXPECT_LE(static_cast<uint64_t>(stats.bodyBytes), TotalBytes(ranges) + TotalBytes(ranges) / 10);
    EXPECT_EQ(GetEngineStats().reconnects, 0u);
}

}  // namespace
