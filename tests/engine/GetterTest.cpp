// Range getters against the loopback mirror: real transfers into a sized
// data file, compared byte for byte with what the mirror serves.
#include "RangeGetter.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>

#include "EngineStats.h"
#include "EngineDefaults.h"
#include "Files.h"
#include "LogRecorder.h"
#include "Wait.h"
#include "ResumeRecord.h"
#include "SingleTask.h"
#include "TempDir.h"
#include "TestMirror.h"

namespace {

// The mirror and TestMirror::Generate are given the same seed, so the expected bytes can be
// computed in the test instead of being fetched.
constexpr uint32_t kSeed = 7;

class GetterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }

    void SetUp() override
    {
        // Tests compare engine counters with exact numbers, such as one data write or four
        // reconnects, so each test has to start from zero.
        ResetEngineStats();
        target = dir / "game.zip";
        temp = DataFilePath(target);
    }

    // A task that owns the getters, with a data file of `size` bytes.
    void Prepare(int64_t size, const std::string& path = "/game.zip")
    {
        mirror.AddFile(path, size, kSeed);
        content = TestMirror::Generate(size, kSeed);
        task.Init({mirror.Url(path)}, target, nullptr, 0, false);
        task.SetTotalSize(size);
        // The data file gets its full size before a getter starts. ExpectOnly depends on this: it
        // compares sizes first and then expects zeros wherever nothing was written.
        ASSERT_TRUE(CreateSizedFile(temp, size));
    }

    // Both ends are inclusive, so Start(0, 299999) asks for 300000 bytes. The task owns the
    // returned getter, so tests must not delete it.
    CSingleGetter* Start(uint64_t start, uint64_t end, const std::string& path = "/game.zip")
    {
        CSingleGetter* getter = task.CreateGetter(start, end, mirror.Url(path));
        task.StartGetter(getter);
        return getter;
    }

    // This asks whether the thread is done, not whether the download succeeded; tests check the
    // status separately.
    static bool Ended(CSingleGetter* getter) { return getter->IsThreadDone(); }

    static void WaitEnded(CSingleGetter* getter)
    {
        ASSERT_TRUE(WaitUntil([getter] { return Ended(getter); })) << "getter did not end";
    }

    // The data file holds the mirror's bytes in [from, to) and zeros elsewhere.
    void ExpectOnly(uint64_t from, uint64_t to)
    {
        std::string data = ReadFile(temp);
        ASSERT_EQ(data.size(), content.size());
        for (size_t i = 0; i < data.size(); ++i) {
            // The interval is half-open while getters take an inclusive end, so the range 20-29 is
            // checked as ExpectOnly(20, 30). Equal bounds expect a file of zeros only.
            char want = (i >= from && i < to) ? content[i] : '\0';
            if (data[i] != want) {
                // Only the first wrong byte is reported, otherwise shifted data would produce a
                // failure for nearly every position.
                ADD_FAILURE() << "byte " << i << " differs";
                return;
            }
        }
    }

    // Members are destroyed in reverse order, so the mirror, the directory and these settings
    // outlive the getters that the task waits for. New members belong above the task.
    EngineDefaultsGuard settings;
    LogRecorder log;
    TestMirror mirror;
    TempDir dir;
    std::string target, temp, content;
    CSingleTask task;  // destroyed first: waits for its getters
};

TEST_F(GetterTest, OneRangeArrivesByteExact)
{
    Prepare(300000);
    CSingleGetter* getter = Start(0, 299999);
    WaitEnded(getter);
    EXPECT_EQ(getter->GetStatus(), GetterStatus::Finished);
    EXPECT_EQ(getter->GetAnswer(), GetterAnswer::Partial);
    uint64_t pos, end;
    getter->GetRange(pos, end);
    // The position is the next byte to write, so a finished range stands at its inclusive end plus
    // one.
    EXPECT_EQ(pos, 300000u);
    EXPECT_TRUE(mirror.Matches("/game.zip", temp));
    ASSERT_TRUE(task.SaveResumeRecord());
    ResumeRecord record;
    ASSERT_TRUE(record.Load(RecordFilePath(target)));
    // A completed range leaves no entry in the record, while the downloaded count still covers the
    // whole file.
    EXPECT_EQ(record.Count(), 0u);
    EXPECT_EQ(record.Downloaded(), 300000);
    EXPECT_EQ(mirror.Stats("/game.zip").ranges, std::vector<std::string>{"bytes=0-299999"});
}

TEST_F(GetterTest, ManyGettersOfOneFileRunInParallel)
{
    const int64_t size = 5 * 1024 * 1024 + 3;  // ranges larger than the cache
    Prepare(size);
    std::vector<CSingleGetter*> getters;
    for (auto& range : PlanRanges(size, 2)) {
        // Each planned range is halved at its midpoint, and the second half begins one byte later
        // so that no byte is fetched twice. A range 0-9 would become 0-4 and 5-9.
        getters.push_back(Start(range.first, (range.first + range.second) / 2));
        getters.push_back(Start((range.first + range.second) / 2 + 1, range.second));
    }
    // Waiting begins only after all getters have been started, so that their transfers can
    // overlap.
    for (CSingleGetter* getter : getters) {
        WaitEnded(getter);
        EXPECT_EQ(getter->GetStatus(), GetterStatus::Finished);
    }
    EXPECT_TRUE(mirror.Matches("/game.zip", temp));
    EXPECT_EQ(mirror.Stats("/game.zip").gets, 4);
}

TEST_F(GetterTest, EmptyRangeFinishesWithoutRequestOrWrite)
{
    Prepare(2);
    CSingleGetter* getter = Start(3, 1);
    WaitEnded(getter);
    EXPECT_EQ(getter->GetStatus(), GetterStatus::Finished);
    // In unsigned arithmetic end - start + 1 would be 1 - 3 + 1, which wraps to a huge number.
    // Zero shows that a start past the end counts as empty.
    EXPECT_EQ(getter->GetLeftSize(), 0u);
    EXPECT_EQ(mirror.Stats("/game.zip").gets, 0);
    EXPECT_EQ(GetEngineStats().dataWrites, 0u);
}

TEST_F(GetterTest, TenByteRangeIsWrittenOnceWhenComplete)
{
    Prepare(100);
    CSingleGetter* getter = Start(20, 29);
    WaitEnded(getter);
    EXPECT_EQ(getter->GetStatus(), GetterStatus::Finished);
    uint64_t pos, end;
    getter->GetRange(pos, end);
    EXPECT_EQ(pos, 30u);
    EXPECT_EQ(GetEngineStats().dataWrites, 1u);
    ExpectOnly(20, 30);
}

TEST_F(GetterTest, EachChunkIsWrittenWholeAtItsOffset)
{
    Prepare(400000);
    CSingleGetter* getter = Start(0, 399999);
    WaitEnded(getter);
    EXPECT_EQ(getter->GetStatus(), GetterStatus::Finished);
    EXPECT_TRUE(mirror.Matches("/game.zip", temp));
    // Far fewer writes than 1 KiB pieces: chunks were written whole.
    EXPECT_LT(GetEngineStats().dataWrites, 400000u / 1024);
}

TEST_F(GetterTest, EndLoweredBelowWhatHasArrived)
{
    Prepare(2000000);
    MirrorFault slow;
    // The limit keeps the transfer going long enough for the end to be lowered while data is still
    // arriving.
    slow.rateLimit = 400000;
    mirror.SetFault("/game.zip", slow);
    CSingleGetter* getter = Start(0, 1999999);
    ASSERT_TRUE(WaitUntil([&] {
        uint64_t current, end;
        getter->GetCurrentRange(current, end);
        // Waiting until the position is past 150000 puts the new end, 100000, behind data that has
        // already arrived.
        return current > 150000;
    }));
    getter->SetRangeEnd(100000);
    WaitEnded(getter);
    EXPECT_EQ(getter->GetStatus(), GetterStatus::Finished);
    uint64_t pos, end;
    getter->GetRange(pos, end);
    // The position is pulled back to the new end plus one, although more than 150000 bytes had
    // come in.
    EXPECT_EQ(pos, 100001u);
    EXPECT_EQ(end, 100000u);
    EXPECT_EQ(GetEngineStats().rangeChanges, 1u);
    std::string data = ReadFile(temp);
    // Only bytes 0 to 100000 are compared. Later ones may already have reached the file before the
    // end was lowered, so ExpectOnly would be too strict here.
    EXPECT_EQ(data.substr(0, 100001), content.substr(0, 100001));
}

TEST_F(GetterTest, StopDuringTheTransferKeepsWhatArrived)
{
    Prepare(3000000);
    MirrorFault slow;
    slow.rateLimit = 300000;
    mirror.SetFault("/game.zip", slow);
    CSingleGetter* getter = Start(1000, 2999999);
    // The range 1000-2999999 holds 2999000 bytes, so this waits until more than 100000 of them are
    // done. That is why the position must later be above 101000.
    ASSERT_TRUE(WaitUntil([&] { return getter->GetLeftSize() < 2999000 - 100000; }));
    getter->RequestStop();
    WaitEnded(getter);
    EXPECT_EQ(getter->GetStatus(), GetterStatus::Stopped);
    uint64_t pos, end;
    getter->GetRange(pos, end);
    EXPECT_GT(pos, 101000u);
    EXPECT_LT(pos, 2999999u);
    // Using the reported position as the bound checks it from both sides: everything before it is
    // in the file and nothing after it is.
    ExpectOnly(1000, pos);
    // The record lists what is left of the range.
    ASSERT_TRUE(task.SaveResumeRecord());
    ResumeRecord record;
    ASSERT_TRUE(record.Load(RecordFilePath(target)));
    ASSERT_EQ(record.Count(), 1u);
    EXPECT_EQ(record.Entries()[0].start, static_cast<int64_t>(pos));
    EXPECT_EQ(record.Entries()[0].end, 2999999);
    EXPECT_EQ(record.Entries()[0].url, mirror.Url("/game.zip"));
}

TEST_F(GetterTest, StallEndsTheTransferForARetry)
{
    // The limit is set before the getter starts and is far below the mirror's pause of 20000, so
    // the getter gives up long before the mirror would go on.
    GetEngineSettings().stallMs = 800;
    Prepare(100000);
    MirrorFault stall;
    stall.stallMs = 20000;
    stall.stallAfter = 30000;
    mirror.SetFault("/game.zip", stall);
    CSingleGetter* getter = Start(0, 99999);
    WaitEnded(getter);
    EXPECT_EQ(getter->GetStatus(), GetterStatus::NeedRetry);
    EXPECT_EQ(GetEngineStats().stalls, 1u);
    EXPECT_EQ(getter->GetReason().Text(),
              std::string(ReasonPhrase(Reason::TimedOut)) + ": " + mirror.Url("/game.zip"));
    uint64_t pos, end;
    getter->GetRange(pos, end);
    // All 30000 bytes sent before the pause are kept, and the position stands right behind them,
    // where a retry can go on.
    EXPECT_EQ(pos, 30000u);
    ExpectOnly(0, 30000);
}

TEST_F(GetterTest, WholeFileAnswerIsKeptForARangeFromByteZero)
{
    Prepare(50000);
    MirrorFault whole;
    // The mirror answers with all 50000 bytes although 20000 were asked for. The answer is usable
    // because its first byte is also the first byte of the range.
    whole.ignoreRange = true;
    mirror.SetFault("/game.zip", whole);
    CSingleGetter* getter = Start(0, 19999);
    WaitEnded(getter);
    EXPECT_EQ(getter->GetStatus(), GetterStatus::Finished);
    EXPECT_EQ(getter->GetAnswer(), GetterAnswer::Whole);
    ExpectOnly(0, 20000);  // nothing past the range's end
}

struct FaultCase {
    const char* name;
    MirrorFault fault;
    // The end is 99999 in every case. A start of 40000 is used where the offset matters, since a
    // whole-file answer is acceptable from byte zero.
    uint64_t start;
    GetterFailure failure;
    // Only the pointer is stored, so the text must live as long as the test cases do.
    const char* reason;  // start of the getter's reason text
    Reason code;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// Lets a case change one or two fields of a default MirrorFault inside the initializer list below.
MirrorFault Make(std::function<void(MirrorFault&)> set)
{
    MirrorFault f;
    set(f);
    return f;
}

class GetterFaultTest : public GetterTest, public ::testing::WithParamInterface<FaultCase>
{};

TEST_P(GetterFaultTest, NothingForeignLandsInTheFile)
{
    const FaultCase& c = GetParam();
    Prepare(100000);
    mirror.SetFault("/game.zip", c.fault);
    CSingleGetter* getter = Start(c.start, 99999);
    WaitEnded(getter);
    EXPECT_EQ(getter->GetStatus(), GetterStatus::NeedRetry);
    EXPECT_EQ(getter->GetFailure(), c.failure);
    // A reverse search from position 0 can match only at the very beginning, so this is a prefix
    // test; the rest of the text may vary.
    EXPECT_EQ(getter->GetReason().Text().rfind(c.reason, 0), 0u) << getter->GetReason().Text();
    EXPECT_EQ(getter->GetReason().code, c.code);
    uint64_t pos, end;
    getter->GetRange(pos, end);
    EXPECT_EQ(pos, c.start);
    // An empty interval means the error page, the wrong range or the unwanted whole file left no
    // byte in the data file.
    ExpectOnly(c.start, c.start);
}

// The last argument turns each case name into the test's name, so names must be unique and contain
// no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Faults, GetterFaultTest,
    ::testing::Values(FaultCase{"NotFoundWithLength", Make([](MirrorFault& f) { f.status = 404; }), 0,
                                GetterFailure::HttpStatus, "HTTP 404", Reason::HttpStatus},
                      FaultCase{"NotFoundWithoutLength", Make([](MirrorFault& f) {
                                    f.status = 404;
                                    f.errorLength = false;
                                }),
                                0, GetterFailure::HttpStatus, "HTTP 404", Reason::HttpStatus},
                      FaultCase{"ErrorPage", Make([](MirrorFault& f) { f.status = 500; }), 0,
                                GetterFailure::HttpStatus, "HTTP 500", Reason::HttpStatus},
                      FaultCase{"WholeFileForALaterRange", Make([](MirrorFault& f) { f.ignoreRange = true; }),
                                40000, GetterFailure::NoRanges, ReasonPhrase(Reason::BadAnswer),
                                Reason::BadAnswer},
                      FaultCase{"WrongContentRange", Make([](MirrorFault& f) { f.rangeShift = 16; }), 40000,
                                GetterFailure::BadAnswer, ReasonPhrase(Reason::WrongRange),
                                Reason::WrongRange},
                      FaultCase{"Redirect", Make([](MirrorFault& f) { f.redirectTo = "/elsewhere.zip"; }), 0,
                                GetterFailure::HttpStatus, "HTTP 302", Reason::HttpStatus}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

TEST_F(GetterTest, CutConnectionsAreContinuedByTheSameGetter)
{
    Prepare(100000);
    MirrorFault cut;
    cut.cutAfter = 12345;
    mirror.SetFault("/game.zip", cut);
    CSingleGetter* getter = Start(40000, 99999);
    WaitEnded(getter);
    EXPECT_EQ(getter->GetStatus(), GetterStatus::Finished);
    ExpectOnly(40000, 100000);
    std::vector<std::string> ranges = mirror.Stats("/game.zip").ranges;
    ASSERT_EQ(ranges.size(), 5u);  // 60000 bytes in pieces of 12345
    // The second request starts at 40000 + 12345 = 52345. Four pieces bring 49380 bytes and the
    // fifth the remaining 10620, hence five requests and four reconnects.
    EXPECT_EQ(ranges[1], "bytes=52345-99999");
    EXPECT_EQ(GetEngineStats().reconnects, 4u);
}

TEST_F(GetterTest, ShortWriteIsAFailedWrite)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file size limit per process to cut writes short";
#else
    Prepare(300000);
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write return an error that the getter can handle.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    // Only the soft limit is lowered, so the old value can be restored without privileges. It
    // applies to the whole process, which is why Prepare creates the 300000-byte file first.
    limit.rlim_cur = 100000;  // writes past this offset come up short
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    CSingleGetter* getter = Start(0, 299999);
    WaitEnded(getter);
    // A timeout in WaitEnded returns only from that helper, so the limit is restored in that case
    // too.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(getter->GetStatus(), GetterStatus::NeedRetry);
    uint64_t pos, end;
    getter->GetRange(pos, end);
    EXPECT_EQ(pos, 100000u);  // only past bytes really written
    ExpectOnly(0, 100000);
    EXPECT_EQ(getter->GetFailure(), GetterFailure::CannotWrite);
    EXPECT_EQ(getter->GetReason().Text().rfind(ReasonPhrase(Reason::CannotWrite), 0), 0u)
        << getter->GetReason().Text();
#endif
}

TEST_F(GetterTest, LongUrlIsSentWholeWithAFreshQuery)
{
    std::string path = "/" + std::string(1500, 'x') + ".zip";
    Prepare(5000, path);
    CSingleGetter* getter = Start(0, 4999, path);
    WaitEnded(getter);
    EXPECT_EQ(getter->GetStatus(), GetterStatus::Finished);
    std::string sent = mirror.Stats(path).lastTarget;
    // The 3 covers "?f=", so the comparison includes the full long path and the start of the added
    // query.
    ASSERT_EQ(sent.compare(0, path.size() + 3, path + "?f="), 0) << sent;
    long long seconds = std::stoll(sent.substr(path.size() + 3));
    // The query value is the current Unix time in seconds; the tolerance of 120 allows for a slow
    // run.
    EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(time(nullptr)), 120);
    EXPECT_EQ(getter->GetRequestUrl(), mirror.Url(sent));
}

TEST_F(GetterTest, UrlWithAQueryIsSentExactlyAsGiven)
{
    Prepare(5000, "/signed.zip");
    // The query holds an escaped slash, which must not be decoded, and since a query is already
    // present no "?f=" is added.
    std::string url = mirror.Url("/signed.zip") + "?sig=abc%2F&expires=99";
    CSingleGetter* getter = task.CreateGetter(0, 4999, url);
    task.StartGetter(getter);
    WaitEnded(getter);
    EXPECT_EQ(getter->GetStatus(), GetterStatus::Finished);
    EXPECT_EQ(mirror.Stats("/signed.zip").lastTarget, "/signed.zip?sig=abc%2F&expires=99");
    EXPECT_EQ(getter->GetRequestUrl(), url);
}

TEST_F(GetterTest, OnlyHttpAndHttpsAreSpoken)
{
    Prepare(100);
    // The local file exists and has exactly the requested size, so a missing or short file cannot
    // be the cause of the failure. Its 'L' bytes would show up in the data file if they were
    // copied.
    WriteFile(dir / "local.bin", std::string(100, 'L'));
    CSingleGetter* getter = task.CreateGetter(0, 99, "file://" + (dir / "local.bin"));
    task.StartGetter(getter);
    WaitEnded(getter);
    EXPECT_EQ(getter->GetStatus(), GetterStatus::NeedRetry);
    ExpectOnly(0, 0);
}

}  // namespace
