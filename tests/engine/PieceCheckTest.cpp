// Downloads checked piece by piece against SHA-256 piece hashes: mirrors that
// send damaged pieces, resumes that may trust only verified pieces, and
// requests whose piece list does not fit. The hashes come from OpenSSL over
// the mirror's true content, never from the engine.
#include "DownloadEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "EngineDefaults.h"
#include "EngineReports.h"
#include "EngineStats.h"
#include "Files.h"
#include "LogRecorder.h"
#include "PieceCheck.h"
#include "ResumeRecord.h"
#include "TempDir.h"
#include "TestMirror.h"
#include "Sha256.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSeed = 31;
constexpr uint64_t kPiece = 16 * 1024;

PieceHashes HashesOf(const std::string& bytes, uint64_t length)
{
    PieceHashes hashes;
    hashes.length = length;
    Sha256 sha;
    for (size_t at = 0; at < bytes.size(); at += length) {
        sha.Update(bytes.data() + at, std::min<size_t>(length, bytes.size() - at));
        hashes.sha256.push_back(sha.Final());
    }
    return hashes;
}

// Inclusive byte range of a request's Range header; false for the probes' first byte.
bool RangeOf(const std::string& header, long long& first, long long& last)
{
    return header != "bytes=0-0" && sscanf(header.c_str(), "bytes=%lld-%lld", &first, &last) == 2;
}

class PieceCheckTest : public ::testing::Test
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
    }
    void TearDown() override { EXPECT_TRUE(WaitEngineIdle()); }

    // Serves `size` bytes under each path (the same file on every mirror).
    void Serve(const std::vector<std::string>& paths, int64_t size)
    {
        content = TestMirror::Generate(size, kSeed);
        for (const std::string& path : paths)
            mirror.AddFile(path, size, kSeed);
    }
    DownloadRequest Request(const std::vector<std::string>& paths, uint64_t pieceLength = kPiece)
    {
        DownloadRequest request;
        for (const std::string& path : paths)
            request.urls.push_back(mirror.Url(path));
        request.targetPath = target;
        request.callback = &EngineReports::Callback;
        request.expectedSize = static_cast<int64_t>(content.size());
        request.pieces = HashesOf(content, pieceLength);
        return request;
    }
    // Runs the download to its last report.
    void Run(const DownloadRequest& request) { ASSERT_EQ(RunDownloadToEnd(request), ""); }
    void ExpectExactFile()
    {
        EXPECT_TRUE(EngineReports::Has(Completed)) << EngineReports::First(Stopped).text;
        EXPECT_TRUE(ReadFile(target) == content) << "the file differs from the true one";
        for (const std::string& path : {DataFilePath(target), RecordFilePath(target), PieceFilePath(target)})
            EXPECT_FALSE(fs::exists(path)) << path << " left after Completed";
    }
    // A data file and record as an interrupted run leaves them: every byte
    // before `writtenUpTo` listed as written, the verified pieces in the
    // pieces file made for `hashes`.
    void Interrupted(uint64_t writtenUpTo, const std::string& data, const PieceHashes& hashes,
                     const std::vector<uint32_t>& verified)
    {
        fs::create_directories(fs::path(target).parent_path());
        WriteFile(DataFilePath(target), data);
        ResumeRecord record;
        record.SetPath(target);
        record.SetSizes(static_cast<int64_t>(writtenUpTo), static_cast<int64_t>(data.size()));
        record.AddEntry({static_cast<int64_t>(writtenUpTo), static_cast<int64_t>(data.size()) - 1,
                         mirror.Url("/game.zip")});
        ASSERT_TRUE(record.Store(RecordFilePath(target)));
        CPieceCheck pieces;
        pieces.Reset(hashes, static_cast<int64_t>(data.size()));
        for (uint32_t piece : verified)
            pieces.MarkVerified(piece);
        WriteFile(PieceFilePath(target), pieces.Serialize());
    }

    EngineDefaultsGuard settings;
    LogRecorder log;
    TestMirror mirror;
    TempDir dir;
    std::string target;
    std::string content;
};

// A damaged copy of the file: the bytes [from, to] inverted.
MirrorFault Damaged(int64_t from, int64_t to)
{
    MirrorFault fault;
    fault.corruptFrom = from;
    fault.corruptTo = to;
    return fault;
}

TEST_F(PieceCheckTest, AWrongPieceIsFetchedFromAMirrorThatDidNotSendItWrong)
{
    struct Case {
        const char* name;
        MirrorFault bad;  // of the first mirror; the second serves the true file
        int64_t size;
        uint64_t badPieces;
        bool badMirrorDropped;
    };
    const Case cases[] = {
        // One byte of piece 1: the piece and the rest of that range come from
        // the other mirror; one wrong piece is noted, not yet a reason to drop.
        {"OneWrongPiece", Damaged(kPiece + 100, kPiece + 100), 256 * 1024, 1, false},
        // Everything from piece 2 on is damaged: the mirror, given more work
        // while the slow good mirror is busy, sends a second wrong piece and
        // is dropped.
        {"WrongAgainAndDropped", Damaged(2 * kPiece, 1 << 30), 256 * 1024, 2, true},
        // A whole-file mirror damaged in piece 3: the rest comes in ranges
        // from the other mirror.
        {"WholeFileMirror",
         [] {
             MirrorFault f = Damaged(3 * kPiece + 7, 3 * kPiece + 7);
             f.ignoreRange = true;
             return f;
         }(),
         256 * 1024, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target);
        ResetEngineStats();
        LogRecorder::Clear();
        const std::string bad = std::string("/bad-") + c.name, good = std::string("/good-") + c.name;
        Serve({bad, good}, c.size);
        mirror.SetFault(bad, c.bad);
        // The good mirror answers nothing until the damaged one has sent a
        // wrong piece: the damaged one takes the whole file first, and a
        // whole-file mirror is not dropped for a ranged one found beside it.
        MirrorFault gated;
        gated.holdUntil = [] { return GetEngineStats().badPieces >= 1; };
        if (c.badMirrorDropped)
            gated.rateLimit = 256 * 1024;
        mirror.SetFault(good, gated);
        Run(Request({bad, good}));
        ExpectExactFile();
        EXPECT_EQ(GetEngineStats().badPieces, c.badPieces);
        EXPECT_EQ(GetEngineStats().mirrorsDropped, c.badMirrorDropped ? 1u : 0u);
        std::string dropped = std::string(ReasonPhrase(Reason::BadPieceMirror)) + ": " + mirror.Url(bad);
        EXPECT_EQ(LogRecorder::Count(dropped), c.badMirrorDropped ? 1 : 0) << dropped;
        // The first wrong piece was asked of the good mirror, from its start.
        uint64_t firstBad = static_cast<uint64_t>(c.bad.corruptFrom) / kPiece;
        bool asked = false;
        for (const std::string& header : mirror.Stats(good).ranges) {
            long long first = -1, last = -1;
            asked =
                asked || (RangeOf(header, first, last) && static_cast<uint64_t>(first) == firstBad * kPiece);
        }
        EXPECT_TRUE(asked) << "piece " << firstBad << " was never asked of the good mirror";
    }
}

TEST_F(PieceCheckTest, APieceThatEveryMirrorSendsWrongEndsTheTask)
{
    Serve({"/a.zip", "/b.zip"}, 256 * 1024);
    mirror.SetFault("/a.zip", Damaged(kPiece + 5, kPiece + 5));
    mirror.SetFault("/b.zip", Damaged(kPiece + 9, kPiece + 9));
    Run(Request({"/a.zip", "/b.zip"}));
    EXPECT_FALSE(EngineReports::Has(Completed));
    DownloadProgress stopped = EngineReports::First(Stopped);
    EXPECT_EQ(stopped.text, std::string(ReasonPhrase(Reason::PieceUnservable)) + ": piece 1");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(GetEngineStats().badPieces, 2u);
}

TEST_F(PieceCheckTest, ARequestWhosePiecesDoNotFitIsRefusedTouchingNothing)
{
    Serve({"/game.zip"}, 100000);
    DownloadRequest noSize = Request({"/game.zip"});
    noSize.expectedSize = -1;
    DownloadRequest tooMany = Request({"/game.zip"});
    tooMany.pieces.sha256.push_back(tooMany.pieces.sha256.back());
    DownloadRequest tooFew = Request({"/game.zip"});
    tooFew.pieces.sha256.pop_back();
    DownloadRequest otherSize = Request({"/game.zip"});
    otherSize.expectedSize = 100000 + static_cast<int64_t>(kPiece);
    for (const DownloadRequest* request : {&noSize, &tooMany, &tooFew, &otherSize}) {
        Run(*request);
        std::vector<DownloadProgress> reports = EngineReports::Get();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].status, Failed);
        EXPECT_EQ(reports[0].totalSize, -1);
        EXPECT_EQ(reports[0].text.rfind(ReasonPhrase(Reason::BadPieceList), 0), 0u) << reports[0].text;
        EXPECT_FALSE(fs::exists(fs::path(target).parent_path()));
    }
    EXPECT_EQ(mirror.Stats("/game.zip").heads + mirror.Stats("/game.zip").gets, 0);
}

TEST_F(PieceCheckTest, AResumeFetchesEveryPieceNotVerifiedAgain)
{
    const int64_t size = 16 * kPiece;
    Serve({"/game.zip"}, size);
    // The record lists pieces 0 to 11 as written, but piece 5 never matched
    // (it is damaged on disk): it is fetched again with pieces 12 to 15.
    std::string data = content;
    data[5 * kPiece + 77] ^= 0x55;
    Interrupted(12 * kPiece, data, HashesOf(content, kPiece), {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11});
    Run(Request({"/game.zip"}));
    ExpectExactFile();
    EXPECT_EQ(GetEngineStats().resumes, 1u);
    long long fetched = 0;
    for (const std::string& header : mirror.Stats("/game.zip").ranges) {
        long long first = -1, last = -1;
        if (!RangeOf(header, first, last))
            continue;
        bool piece5 =
            first >= 5 * static_cast<long long>(kPiece) && last < 6 * static_cast<long long>(kPiece);
        bool tail = first >= 12 * static_cast<long long>(kPiece);
        EXPECT_TRUE(piece5 || tail) << header << " asks for verified pieces";
        fetched += last - first + 1;
    }
    EXPECT_GE(fetched, 5 * static_cast<long long>(kPiece));
}

// The bytes a report counts as done, in the order of the reports; the
// Ended report (all zero) and reports without figures are left out.
std::vector<int64_t> DoneByReport(const std::vector<DownloadProgress>& reports)
{
    std::vector<int64_t> done;
    for (const DownloadProgress& p : reports)
        if (p.status != Ended && p.totalSize > 0)
            done.push_back(p.totalSize - static_cast<int64_t>(p.leftSize));
    return done;
}

void ExpectNeverFalls(const std::vector<int64_t>& done)
{
    for (size_t i = 1; i < done.size(); ++i)
        EXPECT_GE(done[i], done[i - 1]) << "report " << i << " fell back";
}

// A mirror that drops after N bytes, in the middle of a piece: what arrived
// of that piece stays in the data file and is not fetched again, whether the
// download continues on another mirror or is resumed later; the piece is
// still hashed whole, and the progress shown never falls.
TEST_F(PieceCheckTest, ThePartOfAPieceAMirrorSentBeforeItDroppedIsKept)
{
    constexpr uint64_t kBigPiece = 256 * 1024;
    constexpr int64_t kCut = 300000;  // inside piece 1
    const int64_t size = 4 * kBigPiece;
    MirrorFault drops;
    drops.cutAfter = kCut;
    drops.expireAfterBytes = kCut;  // asked again, it refuses: it is dropped

    // Alone, it ends the download; the resume fetches only what it lacked.
    Serve({"/game.zip"}, size);
    mirror.SetFault("/game.zip", drops);
    Run(Request({"/game.zip"}, kBigPiece));
    ASSERT_TRUE(EngineReports::Has(Stopped));
    std::vector<int64_t> done = DoneByReport(EngineReports::Get());
    ResumeRecord record;
    ASSERT_TRUE(record.Load(RecordFilePath(target)));
    EXPECT_EQ(record.Downloaded(), kCut);
    mirror.ClearFault("/game.zip");
    const int64_t before = mirror.Stats("/game.zip").bodyBytes;
    Run(Request({"/game.zip"}, kBigPiece));
    ExpectExactFile();
    const int64_t again = mirror.Stats("/game.zip").bodyBytes - before;
    EXPECT_GE(again, size - kCut);
    EXPECT_LE(again, size - kCut + 2) << "the piece was fetched again from its start";
    for (int64_t d : DoneByReport(EngineReports::Get()))
        done.push_back(d);
    ExpectNeverFalls(done);

    // Beside another mirror, that one continues the piece where it was cut.
    EngineReports::Clear();
    mirror.AddFile("/good.zip", size, kSeed);
    mirror.AddFile("/drops.zip", size, kSeed);
    mirror.SetFault("/drops.zip", drops);
    // The good mirror answers only once the other one was cut, so that the
    // cut piece is there to be continued whatever the machine's pace.
    MirrorFault later;
    later.holdUntil = [this, kCut] { return mirror.Stats("/drops.zip").bodyBytes >= kCut; };
    mirror.SetFault("/good.zip", later);
    Run(Request({"/drops.zip", "/good.zip"}, kBigPiece));
    ExpectExactFile();
    EXPECT_GE(mirror.Stats("/drops.zip").gets, 2) << "the mirror was never asked again";
    EXPECT_LE(mirror.Stats("/good.zip").bodyBytes, size - kCut + 2) << "bytes of the cut piece came twice";
    ExpectNeverFalls(DoneByReport(EngineReports::Get()));
}

// The head of a piece kept from an earlier run is hashed with the rest: when
// it was damaged on disk, the piece does not match, and it comes whole from
// the same mirror, which is not blamed for bytes it never sent.
TEST_F(PieceCheckTest, ADamagedHeadOfAPieceIsFetchedWholeWithoutBlamingTheMirror)
{
    const int64_t size = 8 * kPiece;
    Serve({"/game.zip"}, size);
    std::string data = content;
    data[5 * kPiece + 10] ^= 0x55;
    Interrupted(5 * kPiece + 100, data, HashesOf(content, kPiece), {0, 1, 2, 3, 4});
    Run(Request({"/game.zip"}));
    ExpectExactFile();
    std::vector<long long> starts;
    for (const std::string& header : mirror.Stats("/game.zip").ranges) {
        long long first = -1, last = -1;
        if (RangeOf(header, first, last))
            starts.push_back(first);
    }
    const long long head = 5 * static_cast<long long>(kPiece);
    EXPECT_NE(std::find(starts.begin(), starts.end(), head + 100), starts.end()) << "the head was not kept";
    EXPECT_NE(std::find(starts.begin(), starts.end(), head), starts.end()) << "the piece never came whole";
}

// A pieces file proves nothing by itself: whoever can write the folder can
// write one whose own checksum is right. Every piece it claims is read and
// hashed again on resume, and the ones whose bytes do not match are fetched.
TEST_F(PieceCheckTest, APiecesFileNeverMakesAPieceVerifiedByItself)
{
    const struct {
        const char* name;
        std::vector<uint32_t> damaged;  // of pieces 0 to 14, all claimed verified
    } cases[] = {
        {"OnePieceChangedOnDiskBetweenRuns", {3}},
        {"APlantedDownloadOfJunk", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    };
    const int64_t size = 16 * kPiece;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target);
        ResetEngineStats();
        EngineReports::Clear();
        const std::string path = std::string("/") + c.name + ".zip";
        Serve({path}, size);
        std::string data = content;
        for (uint32_t piece : c.damaged)
            data[piece * kPiece + 9] ^= 0x5A;
        Interrupted(15 * kPiece, data, HashesOf(content, kPiece),
                    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
        // The record names /game.zip; the request only this path's mirror.
        Run(Request({path}));
        ExpectExactFile();
        EXPECT_EQ(GetEngineStats().resumes, 1u);
        std::vector<bool> asked(16, false);
        for (const std::string& header : mirror.Stats(path).ranges) {
            long long first = -1, last = -1;
            if (!RangeOf(header, first, last))
                continue;
            for (long long at = first; at <= last; at += static_cast<long long>(kPiece))
                asked[static_cast<size_t>(at) / kPiece] = true;
        }
        for (uint32_t piece = 0; piece < 16; ++piece) {
            bool wanted = piece == 15 || std::count(c.damaged.begin(), c.damaged.end(), piece) > 0;
            EXPECT_EQ(asked[piece], wanted) << "piece " << piece;
        }
    }
}

TEST_F(PieceCheckTest, APiecesFileForOtherHashesStartsAfresh)
{
    const int64_t size = 16 * kPiece;
    Serve({"/game.zip"}, size);
    // Pieces of another length than the request's: nothing of the old run is
    // trusted, though the record itself belongs to this file.
    Interrupted(12 * kPiece, content, HashesOf(content, kPiece), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    Run(Request({"/game.zip"}, 2 * kPiece));
    ExpectExactFile();
    EXPECT_EQ(GetEngineStats().resumesRefused, 1u);
    EXPECT_EQ(GetEngineStats().freshStarts, 1u);
    std::vector<std::string> ranges = mirror.Stats("/game.zip").FileRanges();
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges[0].rfind("bytes=0-", 0), 0u) << ranges[0];
}

TEST_F(PieceCheckTest, AStoppedDownloadRecordsOnlyPiecesWhoseBytesAreOnDisk)
{
    const int64_t size = 64 * kPiece;
    Serve({"/game.zip"}, size);
    MirrorFault slow;
    slow.rateLimit = 256 * 1024;
    mirror.SetFault("/game.zip", slow);
    DownloadRequest request = Request({"/game.zip"});
    EngineReports::Clear();
    ASSERT_EQ(StartDownloadTask(request), 0);
    ASSERT_TRUE(WaitUntil([] { return EngineReports::Percent() >= 0.2; }, std::chrono::seconds(30)));
    StopDownloadTask(target);
    ASSERT_TRUE(WaitUntil([] { return EngineReports::Has(Ended); }, std::chrono::seconds(30)));
    ASSERT_TRUE(WaitEngineIdle());

    CPieceCheck saved;
    saved.Reset(request.pieces, size);
    ASSERT_TRUE(saved.Load(ReadFile(PieceFilePath(target)))) << "no pieces file for these hashes";
    std::string data = ReadFile(DataFilePath(target));
    ASSERT_EQ(static_cast<int64_t>(data.size()), size);
    uint32_t verified = 0;
    for (uint32_t piece = 0; piece < saved.Count(); ++piece) {
        if (!saved.IsVerified(piece))
            continue;
        ++verified;
        EXPECT_EQ(data.compare(piece * kPiece, kPiece, content, piece * kPiece, kPiece), 0)
            << "piece " << piece << " recorded as verified does not hold its bytes";
    }
    EXPECT_GT(verified, 0u);
    EXPECT_LT(verified, saved.Count());

    mirror.ClearFault("/game.zip");
    ResetEngineStats();
    Run(request);
    ExpectExactFile();
    EXPECT_EQ(GetEngineStats().resumes, 1u);
}

TEST(PieceFile, OnlyAnUndamagedFileForTheSameHashesAndSizeIsTaken)
{
    const std::string content = TestMirror::Generate(10 * 1000 + 1, kSeed);
    PieceHashes hashes = HashesOf(content, 1000);  // 11 pieces, the last of one byte
    CPieceCheck written;
    written.Reset(hashes, static_cast<int64_t>(content.size()));
    for (uint32_t piece : {0u, 3u, 10u})
        written.MarkVerified(piece);
    const std::string bytes = written.Serialize();
    ASSERT_EQ(bytes.size(), 64u + 2 + 32);

    PieceHashes otherList = hashes;
    otherList.sha256[4][0] ^= 1;
    std::string flippedBit = bytes;
    flippedBit[64] ^= 2;  // piece 1 claimed verified
    struct Case {
        const char* name;
        const PieceHashes& hashes;
        int64_t size;
        std::string bytes;
        bool taken;
    } cases[] = {
        {"same", hashes, static_cast<int64_t>(content.size()), bytes, true},
        {"other hash list", otherList, static_cast<int64_t>(content.size()), bytes, false},
        {"other size", hashes, static_cast<int64_t>(content.size()) - 1, bytes, false},
        {"damaged bitmap", hashes, static_cast<int64_t>(content.size()), flippedBit, false},
        {"cut short", hashes, static_cast<int64_t>(content.size()), bytes.substr(0, bytes.size() - 1), false},
        {"empty", hashes, static_cast<int64_t>(content.size()), "", false},
    };
    for (const Case& c : cases) {
        CPieceCheck read;
        read.Reset(c.hashes, c.size);
        EXPECT_EQ(read.Load(c.bytes), c.taken) << c.name;
        EXPECT_EQ(read.IsVerified(3), c.taken) << c.name;
    }
    CPieceCheck read;
    read.Reset(hashes, static_cast<int64_t>(content.size()));
    ASSERT_TRUE(read.Load(bytes));
    using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
    EXPECT_EQ(read.UnverifiedRanges(), (Ranges{{1000, 2999}, {4000, 9999}}));
}

TEST(PieceFile, FreshRangesStartAndEndOnPieces)
{
    using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
    EXPECT_EQ(PlanPieceRanges(10, 16, 3), (Ranges{{0, 9}}));  // smaller than a piece: one range
    EXPECT_EQ(PlanPieceRanges(32, 16, 3), (Ranges{{0, 15}, {16, 31}}));
    EXPECT_EQ(PlanPieceRanges(100, 16, 3), (Ranges{{0, 47}, {48, 79}, {80, 99}}));  // 7 pieces: 3, 2, 2
    EXPECT_EQ(PlanPieceRanges(0, 16, 3), Ranges{});
}

}  // namespace
