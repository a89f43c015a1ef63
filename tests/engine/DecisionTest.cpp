// The task's choices and the judging of answers, as tables of plain cases:
// no network, no threads.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "AnswerCheck.h"
#include "EngineCommon.h"
#include "FileSystem.h"
#include "Files.h"
#include "ResumeRecord.h"
#include "TaskDecisions.h"
#include "TempDir.h"
#include "ValidatorFile.h"

namespace {

// Feeds the lines to an AnswerHead one at a time and then ends the head with a blank line. Each
// line must bring its own CRLF, since nothing is added here. A "\r\n" inside the list ends an
// earlier head, so one call can play a redirect followed by the real answer.
AnswerHead Head(const std::vector<std::string>& lines)
{
    AnswerHead head;
    for (const std::string& line : lines)
        head.AddLine(line.c_str(), line.size());
    // The blank line is what ends a head; the first test expects complete to be true after it.
    head.AddLine("\r\n", 2);
    return head;
}

// A redirect and the answer after it pass through one AnswerHead. Status, range and length must
// all come from the 206, whose status line has no reason phrase. The field names and the coding
// mix upper and lower case, and the coding has blanks around it, so the reading must allow for
// both.
TEST(AnswerHeadTest, FieldsAreReadFromTheLastAnswer)
{
    AnswerHead head = Head({"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "\r\n", "HTTP/2 206\r\n",
                            "content-range: bytes 10-19/1000\r\n", "Content-Length: 10\r\n",
                            "ETag: \"abc\"\r\n", "Content-Encoding:  GZip \r\n"});
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.rangeStart, 10);
    EXPECT_EQ(head.rangeEnd, 19);
    EXPECT_EQ(head.rangeTotal, 1000);
    EXPECT_EQ(head.contentLength, 10);
    // The quotes belong to an ETag and stay in the validator, so that it can be compared and sent
    // back unchanged.
    EXPECT_EQ(head.Validator(), "\"abc\"");
    EXPECT_TRUE(head.IsEncoded());
    EXPECT_TRUE(head.complete);
}

TEST(AnswerHeadTest, OddFieldsAreNotTakenForNumbers)
{
    struct Case {
        const char* line;
        int64_t start, end, total;
    };
    // A field with one bad part is refused whole. In the last case the end has twenty digits and
    // does not fit into int64_t, so the readable start 0 and total 1 are dropped as well. The "-5"
    // must not be read as a negative start, nor a unit other than bytes as a byte range.
    std::vector<Case> cases = {
        {"Content-Range: bytes 0-99/*\r\n", 0, 99, -1},
        {"Content-Range: bytes */1000\r\n", -1, -1, 1000},  // the size, with a refused range
        {"Content-Range: items 0-9/10\r\n", -1, -1, -1},
        {"Content-Range: bytes -5-9/10\r\n", -1, -1, -1},
        {"Content-Range: bytes 0-99999999999999999999/1\r\n", -1, -1, -1},
    };
    for (const Case& c : cases) {
        AnswerHead head = Head({"HTTP/1.1 206 Partial Content\r\n", c.line});
        EXPECT_EQ(head.rangeStart, c.start) << c.line;
        EXPECT_EQ(head.rangeEnd, c.end) << c.line;
        EXPECT_EQ(head.rangeTotal, c.total) << c.line;
    }
    AnswerHead weak =
        Head({"HTTP/1.1 200 OK\r\n", "ETag: W/\"x\"\r\n", "Last-Modified: Tue, 15 Dec 2026\r\n"});
    EXPECT_EQ(weak.Validator(), "Tue, 15 Dec 2026");  // a weak ETag cannot serve If-Range
    // The coding "identity" means the bytes are sent as they are, so such an answer can still be
    // written at its offsets.
    EXPECT_FALSE(Head({"HTTP/1.1 200 OK\r\n", "Content-Encoding: identity\r\n"}).IsEncoded());
}

// Each case pairs a request for part of a 1000-byte file with an answer and the expected verdict.
// Changed means the mirror has another file, Bad an answer whose bytes cannot be used, and
// NoRanges the right file sent whole where a later part was asked for.
TEST(JudgeRangeAnswerTest, EveryAnswerIsJudgedAgainstTheRequestAndTheSize)
{
    struct Case {
        const char* name;
        // Both ends are inclusive, as in the Content-Range field: 100 to 199 is 100 bytes, which
        // is why a Content-Length of 50 contradicts it.
        uint64_t start, end;
        // The validator the request expects; it is empty in the cases whose answers carry none.
        std::string validator;
        std::vector<std::string> lines;
        AnswerVerdict verdict;
    };
    const std::string v = "\"v1\"";
    // A shorter range from the right start is still Partial, but another start is Bad. The range
    // 100-1000 is Bad even with an unknown total, because byte 999 is the last of 1000. A 200 is
    // Whole from byte 0 and NoRanges from byte 100, yet another ETag or length makes it Changed.
    // An error page of exactly 1000 bytes stays ErrorStatus, so its length cannot make it pass for
    // the file.
    std::vector<Case> cases = {
        {"our range",
         100,
         199,
         v,
         {"HTTP/1.1 206 P\r\n", "Content-Range: bytes 100-199/1000\r\n", "ETag: \"v1\"\r\n"},
         AnswerVerdict::Partial},
        {"shorter range",
         100,
         199,
         "",
         {"HTTP/1.1 206 P\r\n", "Content-Range: bytes 100-149/1000\r\n"},
         AnswerVerdict::Partial},
        {"unknown total",
         100,
         199,
         "",
         {"HTTP/1.1 206 P\r\n", "Content-Range: bytes 100-199/*\r\n"},
         AnswerVerdict::Partial},
        {"other start",
         100,
         199,
         "",
         {"HTTP/1.1 206 P\r\n", "Content-Range: bytes 116-215/1000\r\n"},
         AnswerVerdict::Bad},
        {"other total",
         100,
         199,
         "",
         {"HTTP/1.1 206 P\r\n", "Content-Range: bytes 100-199/2000\r\n"},
         AnswerVerdict::Changed},
        {"end past the file",
         100,
         199,
         "",
         {"HTTP/1.1 206 P\r\n", "Content-Range: bytes 100-1000/*\r\n"},
         AnswerVerdict::Bad},
        {"length against range",
         100,
         199,
         "",
         {"HTTP/1.1 206 P\r\n", "Content-Range: bytes 100-199/1000\r\n", "Content-Length: 50\r\n"},
         AnswerVerdict::Bad},
        {"no Content-Range", 100, 199, "", {"HTTP/1.1 206 P\r\n"}, AnswerVerdict::Bad},
        {"coded",
         100,
         199,
         "",
         {"HTTP/1.1 206 P\r\n", "Content-Range: bytes 100-199/1000\r\n", "Content-Encoding: gzip\r\n"},
         AnswerVerdict::Bad},
        {"other validator",
         100,
         199,
         v,
         {"HTTP/1.1 206 P\r\n", "Content-Range: bytes 100-199/1000\r\n", "ETag: \"v2\"\r\n"},
         AnswerVerdict::Changed},
        {"whole from zero",
         0,
         199,
         "",
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 1000\r\n"},
         AnswerVerdict::Whole},
        {"whole for later range",
         100,
         199,
         v,
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 1000\r\n", "ETag: \"v1\"\r\n"},
         AnswerVerdict::NoRanges},
        {"whole of another file",
         100,
         199,
         v,
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 1000\r\n", "ETag: \"v2\"\r\n"},
         AnswerVerdict::Changed},
        {"whole of another length",
         0,
         199,
         "",
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 999\r\n"},
         AnswerVerdict::Changed},
        {"whole without length", 0, 199, "", {"HTTP/1.1 200 OK\r\n"}, AnswerVerdict::Bad},
        {"no content", 0, 199, "", {"HTTP/1.1 204 No Content\r\n"}, AnswerVerdict::Bad},
        {"not found",
         0,
         199,
         "",
         {"HTTP/1.1 404 Not Found\r\n", "Content-Length: 1000\r\n"},
         AnswerVerdict::ErrorStatus},
        {"redirect", 0, 199, "", {"HTTP/1.1 302 Found\r\n"}, AnswerVerdict::ErrorStatus},
        {"range not satisfiable", 100, 199, "", {"HTTP/1.1 416 R\r\n"}, AnswerVerdict::ErrorStatus},
    };
    for (const Case& c : cases) {
        // The 1000 is the file size known beforehand; totals and lengths in the answers are judged
        // against it.
        RangeRequest request{c.start, c.end, 1000, c.validator};
        EXPECT_EQ(JudgeRangeAnswer(request, Head(c.lines)), c.verdict) << c.name;
    }
}

TEST(ReasonTest, StatusesAndTransferErrorsHaveShortReasons)
{
    EXPECT_EQ(HttpStatusReason(404).Text(), "HTTP 404");
    EXPECT_EQ(TransferErrorReason(CURLE_COULDNT_CONNECT).Text(), ReasonPhrase(Reason::ConnectionRefused));
    EXPECT_EQ(TransferErrorReason(CURLE_COULDNT_RESOLVE_HOST).Text(), ReasonPhrase(Reason::HostNotFound));
    EXPECT_EQ(TransferErrorReason(CURLE_OPERATION_TIMEDOUT).Text(), ReasonPhrase(Reason::TimedOut));
    // Comparing rfind from position 0 with 0 asks whether the text starts with the phrase, so more
    // detail may follow it. The three errors above must give exactly their phrase.
    EXPECT_EQ(TransferErrorReason(CURLE_RECV_ERROR).Text().rfind(ReasonPhrase(Reason::Network), 0), 0u);
    EXPECT_EQ(TransferErrorReason(CURLE_RECV_ERROR).code, Reason::Network);
    EXPECT_EQ(HttpStatusReason(404).code, Reason::HttpStatus);
    // A permanent status counts towards the stricter limit for dropping a mirror. Not the whole
    // 4xx class is permanent: 408 and 429 may pass with time and belong with the 5xx answers in
    // the second list.
    for (long status : {400, 403, 404, 410, 416})
        EXPECT_TRUE(IsPermanentStatus(status)) << status;
    for (long status : {200, 302, 408, 429, 500, 503})
        EXPECT_FALSE(IsPermanentStatus(status)) << status;
}

// Builds a range that may be split unless the caller says otherwise: its speed is settled and its
// connection has answered. The finished flag keeps its default and is set by the caller where
// needed.
RangeView Range(uint64_t current, uint64_t end, double speed, bool settled = true, bool answered = true)
{
    RangeView r;
    r.current = current;
    r.end = end;
    r.speed = speed;
    r.settled = settled;
    r.answered = answered;
    return r;
}

// With one mirror the range with the most bytes left is split, as every connection shares the same
// source. With several, the longest time left decides, so that a slow connection gets help before
// a fast one with more bytes.
TEST(ChooseSplitTest, TheRangeThatNeedsHelpMostGivesItsUpperHalf)
{
    RangeView done = Range(0, 99, 0);
    done.finished = true;
    struct Case {
        const char* name;
        std::vector<RangeView> ranges;
        bool singleMirror;
        // Index into ranges, or -1 when no range is worth splitting.
        int index;
        uint64_t newStart;
    };
    // The new start is current plus half of end - current + 1: for 100 to 20000 that is 19901 / 2
    // = 9950, giving 10050. A split needs end - current above 2048. Without a speed the time left
    // is taken as -1, so in that case the other range, with about one second left, wins although
    // it has far fewer bytes.
    std::vector<Case> cases = {
        {"one range", {Range(0, 9999, 100)}, true, 0, 5000},
        {"most bytes left, one mirror", {Range(0, 999, 1), Range(5000, 99999, 1e9)}, true, 1, 52500},
        {"longest time left, several mirrors", {Range(0, 9999, 1), Range(20000, 99999, 1e9)}, false, 0, 5000},
        {"no speed counts as -1", {Range(0, 99999, 0), Range(200000, 209999, 10000)}, false, 1, 205000},
        {"unsettled and unanswered are skipped",
         {Range(0, 99999, 1, false), Range(200000, 299999, 1, true, false), Range(300000, 309999, 1)},
         true,
         2,
         305000},
        {"finished ranges are skipped", {done, Range(100, 20000, 1)}, true, 1, 10050},
        {"2049 bytes left: split", {Range(0, 2049, 1)}, true, 0, 1025},
        {"2048 bytes left: no split", {Range(0, 2048, 1)}, true, -1, 0},
        {"nothing to split", {}, true, -1, 0},
    };
    for (const Case& c : cases) {
        SplitChoice choice = ChooseSplit(c.ranges, c.singleMirror);
        EXPECT_EQ(choice.index, c.index) << c.name;
        // Without a split newStart has no meaning, and the 0 in the table only fills the field.
        if (c.index >= 0) {
            EXPECT_EQ(choice.newStart, c.newStart) << c.name;
        }
    }
}

// Builds a mirror for the choice tests. Its connection count and delivered rate stay at their
// defaults; Busy and idleButKnown below set them.
MirrorView Mirror(bool usable, double speed = 0, bool ignoresRanges = false, bool cooling = false)
{
    MirrorView m;
    m.usable = usable;
    m.speed = speed;
    m.ignoresRanges = ignoresRanges;
    m.coolingDown = cooling;
    return m;
}

// ChooseMirror says who takes the range now, AnyMirrorCanServe whether waiting has any point. The
// two part ways for a cooling mirror: nobody is chosen, but somebody can serve later.
TEST(ChooseMirrorTest, AUsableMirrorThatCanServeTheRangeTakesIt)
{
    struct Case {
        const char* name;
        std::vector<MirrorView> mirrors;
        uint64_t start;
        // Index of the mirror that failed this range last, or -1 when there is none.
        int previous;
        int chosen;
        bool anyCanServe;
    };
    // A mirror that ignores ranges sends the file from its first byte, so it can serve a start of
    // 0 but not 100. The mirror that failed last is passed over even at speed 50 against 1, and is
    // taken again only when no other is usable.
    std::vector<Case> cases = {
        {"fastest", {Mirror(true, 10), Mirror(true, 30), Mirror(true, 20)}, 100, -1, 1, true},
        {"ties go to list order", {Mirror(true), Mirror(true)}, 100, -1, 0, true},
        {"another than the one that failed", {Mirror(true, 50), Mirror(true, 1)}, 100, 0, 1, true},
        {"the failed one when alone", {Mirror(true, 50), Mirror(false)}, 100, 0, 0, true},
        {"unusable mirrors never", {Mirror(false, 99), Mirror(true)}, 100, -1, 1, true},
        {"cooling mirrors wait", {Mirror(true, 0, false, true)}, 100, -1, -1, true},
        {"whole-file mirror from byte 0", {Mirror(true, 0, true)}, 0, -1, 0, true},
        {"whole-file mirror not for later ranges", {Mirror(true, 0, true)}, 100, -1, -1, false},
        {"none left", {Mirror(false), Mirror(false)}, 0, -1, -1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseMirror(c.mirrors, c.start, c.previous), c.chosen) << c.name;
        EXPECT_EQ(AnyMirrorCanServe(c.mirrors, c.start), c.anyCanServe) << c.name;
    }
}

TEST(RetryPolicyTest, BackOffDoublesUpToItsCapAndMirrorsAreDroppedAfterRepeatedErrors)
{
    // The wait is the first one doubled for each further try: 1000 * 2 * 2 * 2 = 8000 at the
    // fourth. At try 50 the doubling would far exceed 32 bits, so the cap must hold before the
    // number can wrap. A first wait of 0 stays 0.
    EXPECT_EQ(RetryBackoffMs(1000, 1), 1000u);
    EXPECT_EQ(RetryBackoffMs(1000, 2), 2000u);
    EXPECT_EQ(RetryBackoffMs(1000, 4), 8000u);
    EXPECT_EQ(RetryBackoffMs(1000, 50), 30000u);
    EXPECT_EQ(RetryBackoffMs(5000, 50), 60000u);
    EXPECT_EQ(RetryBackoffMs(0, 3), 0u);
    // The counts are permanent errors first, then transient ones. Two of the first kind or five of
    // the second drop the mirror.
    EXPECT_FALSE(ShouldDropMirror({1, 0}));
    EXPECT_TRUE(ShouldDropMirror({2, 0}));
    EXPECT_FALSE(ShouldDropMirror({0, 4}));
    EXPECT_TRUE(ShouldDropMirror({0, 5}));
}

TEST(MirrorHealthTest, FailuresCountOncePerBackOffAndDataClearsThem)
{
    struct Step {
        // Milliseconds after the case's start; the loop adds 1000 to get the tick it passes on.
        uint32_t at;  // tick of the failure
        bool permanent;
        bool delivered;
        bool dropped;  // NoteMirrorFailure's answer
        int permanentCount, transientCount;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // First back-off 100 ms: the mirror cools 100, 200, 400, ... ms after its tries.
    std::vector<Case> cases = {
        {"two permanent answers drop the mirror",
         {{0, true, false, false, 1, 0}, {150, true, false, true, 2, 0}}},
        {"failures while cooling count once",
         {{0, false, false, false, 0, 1}, {10, false, false, false, 0, 1}, {99, true, false, false, 0, 1}}},
        {"five transient tries drop the mirror",
         {{0, false, false, false, 0, 1},
          {100, false, false, false, 0, 2},
          {300, false, false, false, 0, 3},
          {700, false, false, false, 0, 4},
          {1500, false, false, true, 0, 5}}},
        {"data in between starts the count afresh",
         {{0, true, false, false, 1, 0}, {150, true, true, false, 1, 0}, {400, true, false, true, 2, 0}}},
    };
    for (const Case& c : cases) {
        // One health per case, kept across its steps, because each step depends on the counts and
        // the pause left by the one before.
        MirrorHealth health;
        for (const Step& step : c.steps) {
            EXPECT_EQ(NoteMirrorFailure(health, step.permanent, step.delivered, 1000 + step.at, 100),
                      step.dropped)
                << c.name << " at " << step.at;
            EXPECT_EQ(health.failures.permanent, step.permanentCount) << c.name << " at " << step.at;
            EXPECT_EQ(health.failures.transient, step.transientCount) << c.name << " at " << step.at;
        }
    }
    MirrorHealth health;
    NoteMirrorFailure(health, false, false, 5000, 100);
    // The end of the pause is exclusive: a failure at 5000 with a wait of 100 cools through 5099,
    // and the mirror may be tried at 5100.
    EXPECT_TRUE(IsCooling(health, 5099));
    EXPECT_FALSE(IsCooling(health, 5100));
}

// A disagreeing mirror is dropped only if a usable one still vouches for the known file. While
// another has yet to answer or is being probed the decision waits, and when nobody is left to
// agree the file itself counts as changed.
TEST(ChangedAnswerTest, AMirrorWithAnotherFileIsDroppedWhileAnotherAgrees)
{
    AgreementView disagreeing;
    disagreeing.disagrees = true;
    AgreementView agreeing;
    agreeing.usable = agreeing.agrees = true;
    AgreementView unanswered;
    unanswered.usable = true;
    AgreementView probing;
    probing.probing = true;
    AgreementView dropped;  // agreed once, dropped since after errors
    dropped.agrees = true;
    // Both flags are set: a mirror that agreed earlier and then reported another file no longer
    // vouches for the old one.
    AgreementView agreedThenDisagreed = disagreeing;
    agreedThenDisagreed.agrees = true;
    struct Case {
        const char* name;
        std::vector<AgreementView> mirrors;
        ChangedAnswerChoice choice;
    };
    std::vector<Case> cases = {
        {"nobody disagrees", {agreeing, unanswered}, ChangedAnswerChoice::None},
        {"another mirror agrees", {disagreeing, agreeing}, ChangedAnswerChoice::DropMirrors},
        {"one agreeing mirror outweighs several",
         {disagreeing, disagreeing, agreeing},
         ChangedAnswerChoice::DropMirrors},
        {"another mirror has yet to answer a range",
         {disagreeing, unanswered},
         ChangedAnswerChoice::AwaitAnswer},
        {"another mirror's probe still runs", {disagreeing, probing}, ChangedAnswerChoice::AwaitAnswer},
        {"the lone mirror", {disagreeing}, ChangedAnswerChoice::FileChanged},
        {"every mirror reports another file",
         {disagreeing, agreedThenDisagreed},
         ChangedAnswerChoice::FileChanged},
        {"the only agreeing mirror was dropped", {disagreeing, dropped}, ChangedAnswerChoice::FileChanged},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JudgeChangedAnswers(c.mirrors), c.choice) << c.name;
}

// Stores a map of mirror address to validator and reads it back. The file holds a heading with a
// format number, then a line per mirror with a tab between address and value.
TEST(ValidatorFileTest, ValidatorsRoundTripAndDamageIsRefused)
{
    TempDir dir;
    std::string path = dir / "game.zip.at.validator";
    MirrorValidators validators = {{"http://a/x?s=1", "\"etag\""},
                                   {"http://b/x", "Tue, 15 Dec 2026 10:00:00 GMT"},
                                   {"http://c/x", "bad\nvalue"}};
    ASSERT_TRUE(StoreValidators(path, validators));
    MirrorValidators loaded;
    ASSERT_TRUE(LoadValidators(path, loaded));
    // A line end inside a value would break the line format, so that entry is left out while the
    // store still succeeds and keeps the others.
    validators.erase("http://c/x");  // a value with a line end is left out
    EXPECT_EQ(loaded, validators);
    // No temporary file may stay behind beside the stored one.
    EXPECT_FALSE(FileExists(path + ".tmp"));
    // The damage is, in turn, an empty file, an unknown format number, a line without a tab and a
    // line with an empty address.
    for (const char* damaged : {"", "orvane-validators 2\n", "orvane-validators 1\nno tab here\n",
                                "orvane-validators 1\n\tvalue\n"}) {
        WriteFile(path, damaged);
        EXPECT_FALSE(LoadValidators(path, loaded)) << damaged;
    }
}

}  // namespace

namespace {

// A usable mirror that already serves connections, so that its speed is a measured one.
MirrorView Busy(double speed, int connections)
{
    MirrorView m = Mirror(true, speed);
    m.connections = connections;
    return m;
}

}  // namespace

TEST(ChooseMirrorTest, AnIdleMirrorGetsWorkBeforeASlowBusyOne)
{
    // An idle mirror's speed of 0 says nothing about it.
    EXPECT_EQ(ChooseMirror({Busy(1, 1), Mirror(true)}, 100, -1), 1);
    // The same pair in the other order, to show that idleness decides and not the place in the
    // list.
    EXPECT_EQ(ChooseMirror({Mirror(true), Busy(1, 1)}, 100, -1), 0);
    // Among busy mirrors the faster one, and the failed one only when alone.
    EXPECT_EQ(ChooseMirror({Busy(10, 1), Busy(500, 2)}, 100, -1), 1);
    // The idle mirror is the one that failed last, so the busy one is preferred here.
    EXPECT_EQ(ChooseMirror({Mirror(true), Busy(500, 2)}, 100, 0), 1);
}

// The lagging range is cut just ahead of its current position, and the rest goes to a mirror that
// is far faster. It needs a known speed on the slow side, a large gap between the mirrors and
// enough bytes left to be worth a new connection.
TEST(LaggingRangeTest, AFarSlowerConnectionGivesTheRestToTheFasterMirror)
{
    struct Case {
        const char* name;
        std::vector<RangeView> ranges;
        // For each range, the index of the mirror that serves it; it runs parallel to ranges.
        std::vector<int> rangeMirrors;
        std::vector<MirrorView> mirrors;
        int index;
        uint64_t newStart;
        int mirror;
    };
    // No connection runs, so the current speed is 0, but the rate it delivered earlier shows that
    // the mirror is fast.
    MirrorView idleButKnown = Mirror(true);
    idleButKnown.deliveredRate = 1e6;
    // In the first two cases the slow connection keeps 50 bytes from its position, so the cut
    // falls at 50 and at 5050. A mirror five times as fast, 1e6 against 200e3, is not far enough
    // ahead to move anything, while 1e6 against 200 is.
    std::vector<Case> cases = {
        {"trickle beside a fast mirror",
         {Range(0, 999999, 200), Range(0, 10, 1e6)},
         {0, 1},
         {Busy(200, 1), Busy(1e6, 1)},
         0,
         50,
         1},
        {"the fast mirror finished its work",
         {Range(5000, 999999, 200)},
         {0},
         {Busy(200, 1), idleButKnown},
         0,
         5050,
         1},
        {"no mirror far faster",
         {Range(0, 999999, 200e3), Range(0, 999999, 1e6)},
         {0, 1},
         {Busy(200e3, 1), Busy(1e6, 1)},
         -1,
         0,
         -1},
        {"too little left to move",
         {Range(0, 2000, 200), Range(0, 999999, 1e6)},
         {0, 1},
         {Busy(200, 1), Busy(1e6, 1)},
         -1,
         0,
         -1},
        {"a speed not yet known",
         {Range(0, 999999, 0, false), Range(0, 999999, 1e6)},
         {0, 1},
         {Busy(0, 1), Busy(1e6, 1)},
         -1,
         0,
         -1},
    };
    for (const Case& c : cases) {
        LagChoice choice = ChooseLaggingRange(c.ranges, c.rangeMirrors, c.mirrors);
        EXPECT_EQ(choice.index, c.index) << c.name;
        if (c.index >= 0) {
            EXPECT_EQ(choice.newStart, c.newStart) << c.name;
            EXPECT_EQ(choice.mirror, c.mirror) << c.name;
        }
    }
}

// Connections that trickle are counted however many bytes they brought, once
// per back-off (ten connections given up at once are one), until the mirror
// is dropped; a connection at the floor speed (the task clears the count) or
// delivered data does not hide them.
TEST(MirrorHealthTest, ConnectionsThatKeepBeingTooSlowDropTheMirror)
{
    MirrorHealth health;
    uint32_t now = 1000;
    for (int end = 1; end <= kSlowEndLimit; ++end) {
        // The slow end is noted before the failure at the same tick. The failure starts the pause,
        // and a slow end during a pause is not counted.
        EXPECT_EQ(NoteSlowEnd(health, now), end == kSlowEndLimit) << "end " << end;
        // Delivered data clears the error counts, so these failures alone never reach a limit; the
        // slow ends must add up all the same.
        EXPECT_FALSE(NoteMirrorFailure(health, false, true, now, 100));
        // The call stands first in the condition and so also runs in the last round, where the
        // limit is already reached and its answer is not checked. The count after the loop shows
        // that none of these extra calls was added.
        EXPECT_FALSE(NoteSlowEnd(health, now + 1) && end < kSlowEndLimit) << "counted again while cooling";
        // Well past the 100 ms pause, so that the next slow end counts.
        now += 10000;
    }
    EXPECT_EQ(health.slowEnds, kSlowEndLimit);
}

// The waits a mirror asks for are waited up to a minute in all; one longer
// wait, or one too many, is refused without counting.
TEST(MirrorHealthTest, AskedWaitsAreWaitedUpToAMinuteInAll)
{
    struct Step {
        int64_t askedMs;
        bool granted;
        uint64_t totalMs;  // afterwards
    };
    // A refused wait leaves the total as it was, so 1000 is still granted after 60001 was refused.
    // INT64_MAX must be refused without overflowing the sum. Both 0 and -1, the value for no wait
    // asked, are granted and add nothing.
    const std::vector<std::vector<Step>> cases = {
        {{30000, true, 30000}, {30000, true, 60000}, {1, false, 60000}},
        {{60001, false, 0}, {1000, true, 1000}},
        {{100000000, false, 0}, {INT64_MAX, false, 0}},
        {{0, true, 0}, {-1, true, 0}, {60000, true, 60000}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        MirrorHealth health;
        for (const Step& step : cases[c]) {
            EXPECT_EQ(GrantAskedWait(health, step.askedMs), step.granted)
                << "case " << c << ": " << step.askedMs;
            EXPECT_EQ(health.askedWaitsMs, step.totalMs) << "case " << c << ": " << step.askedMs;
        }
    }
    // Seconds are rounded up, so 59001 ms reads as 60 s and a wait of 1 ms does not read as 0 s.
    EXPECT_EQ(AskedWaitReason(1).Text(), "the server asks to wait 1 s");
    EXPECT_EQ(AskedWaitReason(59001).Text(), "the server asks to wait 60 s");
    EXPECT_EQ(AskedWaitReason(59001).code, Reason::AskedWait);
}

TEST(MirrorHealthTest, ABusyMirrorIsLeftAloneAsLongAsItAsksWithJitterOnTop)
{
    MirrorHealth health;
    // The asked 5000 ms outlasts the back-off of 100 ms and sets the pause, which ends at 1000 +
    // 5000 = 6000.
    NoteMirrorFailure(health, false, false, 1000, 100, 5000, 0);
    EXPECT_TRUE(IsCooling(health, 5999));
    EXPECT_FALSE(IsCooling(health, 6000));
    // Capped, so that a mirror cannot park a download for a day.
    MirrorHealth capped;
    NoteMirrorFailure(capped, false, false, 0, 100, 86400000, 0);
    EXPECT_FALSE(IsCooling(capped, kAskedWaitCapMs));
    // Jitter lengthens the pause by its fraction, at most a half.
    MirrorHealth jittered;
    // With -1 nothing was asked for, so the back-off of 1000 ms counts, and a jitter of 0.25 makes
    // it 1250.
    NoteMirrorFailure(jittered, false, false, 0, 1000, -1, 0.25);
    EXPECT_TRUE(IsCooling(jittered, 1249));
    EXPECT_FALSE(IsCooling(jittered, 1250));
    // The values are random, so only their bounds can be checked.
    for (int i = 0; i < 100; ++i) {
        double j = RandomJitter();
        EXPECT_GE(j, 0.0);
        EXPECT_LE(j, 0.5);
    }
}

TEST(AnswerHeadTest, RetryAfterInSecondsOrAsADate)
{
    // A date already past gives 0, meaning no wait is left, while a missing or unreadable field
    // gives -1.
    EXPECT_EQ(Head({"HTTP/1.1 503 Busy\r\n", "Retry-After: 7\r\n"}).retryAfterMs, 7000);
    EXPECT_EQ(Head({"HTTP/1.1 503 Busy\r\n", "Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n"}).retryAfterMs,
              0);
    // The wait until a date depends on the clock at the time of the run, so only its sign is
    // checked.
    EXPECT_GT(
        Head({"HTTP/1.1 429 Slow down\r\n", "Retry-After: Fri, 01 Jan 2100 00:00:00 GMT\r\n"}).retryAfterMs,
        0);
    EXPECT_EQ(Head({"HTTP/1.1 503 Busy\r\n", "Retry-After: soon\r\n"}).retryAfterMs, -1);
    EXPECT_EQ(Head({"HTTP/1.1 503 Busy\r\n"}).retryAfterMs, -1);
    // Waits too long to count in milliseconds are the longest wait, which
    // the back-off caps, never a wrapped or negative number.
    constexpr int64_t kLongest = std::numeric_limits<int64_t>::max();
    // The second value is the first count of whole seconds that no longer fits: times 1000 it is
    // 9223372036854776000, above the int64_t limit of 9223372036854775807. One second less still
    // fits and must come out exactly, as checked after the loop.
    for (const char* value : {"999999999999999999", "9223372036854776", "31 Dec 2147483647 23:59:59 GMT"})
        EXPECT_EQ(Head({"HTTP/1.1 503 Busy\r\n", std::string("Retry-After: ") + value + "\r\n"}).retryAfterMs,
                  kLongest)
            << value;
    EXPECT_EQ(Head({"HTTP/1.1 503 Busy\r\n", "Retry-After: 9223372036854775\r\n"}).retryAfterMs,
              9223372036854775000);
    MirrorHealth health;
    // The longest wait goes through the back-off too, where adding it to a tick must not wrap; the
    // pause is over once the cap has passed.
    NoteMirrorFailure(health, false, false, 0, 100, kLongest, 0);
    EXPECT_FALSE(IsCooling(health, kAskedWaitCapMs));
}
