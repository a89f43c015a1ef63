// The resume record's byte layout, its refusal of damaged or foreign
// records, the data file and the range plan.
#include "ResumeRecord.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>

#include "FileSystem.h"
#include "Files.h"
#include "Wait.h"
#include "RecordSaver.h"
#include "SingleTask.h"
#include "TempDir.h"

namespace {

// A record built byte by byte from the layout.
struct RawRecord {
    std::string bytes;
    int64_t missing = 0;  // bytes the entries list as still to fetch

    // The count is written as given and never checked against the AddEntry calls that follow, so a
    // test can claim more entries than it adds. The two totals are placeholders that agree with no
    // entries until Balance replaces them.
    RawRecord(uint32_t count, const std::string& path, char filler = '\x5A')
    {
        bytes.assign(288, filler);  // padding and the bytes after terminators are not meaningful
        Put32(0, 288);
        Put32(4, count);
        Put64(8, 12345);
        Put64(16, 99999);
        PutText(24, path);
    }
    // Both ends are inclusive. The entry's offset is taken before the block is appended, so the
    // fields land at fixed distances from the entry's own start.
    void AddEntry(int64_t start, int64_t end, const std::string& url, char filler = '\x33')
    {
        size_t at = bytes.size();
        bytes.append(288, filler);
        Put32(at, 288);
        Put64(at + 8, static_cast<uint64_t>(start));
        Put64(at + 16, static_cast<uint64_t>(end));
        PutText(at + 24, url);
        // Signed on purpose of the odd cases: 0..-1 adds 0 and 60..50 adds -9, which Balance then
        // carries into the downloaded total.
        missing += end - start + 1;
    }
    // Sets the downloaded total and the file's size so that they agree with the entries.
    void Balance(int64_t total)
    {
        // Call this after the last AddEntry, because it uses the sum gathered so far. With 0..4999
        // and 5000..9999 added, missing is 10000, so a total of 10000 gives 0 downloaded.
        Put64(8, static_cast<uint64_t>(total - missing));
        Put64(16, static_cast<uint64_t>(total));
    }
    // Writes the low byte first whatever the host's byte order: 288 is 0x120 and becomes 20 01 00
    // 00. It overwrites bytes in place and does not grow the string, so the block must already
    // exist.
    void Put32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(v >> (8 * i));
    }
    void Put64(size_t at, uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            bytes[at + i] = static_cast<char>(v >> (8 * i));
    }
    // The extra byte copies the terminator, which leaves the filler visible behind it. The length
    // is not checked: a text must fit in the 264 bytes between offset 24 and the end of its block.
    void PutText(size_t at, const std::string& text) { memcpy(&bytes[at], text.c_str(), text.size() + 1); }
};

class ResumeRecordTest : public ::testing::Test
{
protected:
    TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // declaration.
    std::string path = dir / "game.zip.at.cfg2";
};

TEST_F(ResumeRecordTest, ThreeRangesMake1152BytesAndLoadBack)
{
    ResumeRecord record;
    record.SetSizes(509, 1000);  // 491 bytes listed as missing
    record.SetPath("/games/game.zip");
    // The ends are inclusive, so the three ranges hold 90, 1 and 400 bytes, which is the 491 that
    // SetSizes leaves open.
    record.AddEntry({10, 99, "http://a/game.zip"});
    record.AddEntry({300, 300, "http://b/game.zip"});
    record.AddEntry({600, 999, "http://c/game.zip"});
    ASSERT_TRUE(record.Store(path));
    std::string bytes = ReadFile(path);
    // One header block and three entry blocks of 288 bytes each.
    ASSERT_EQ(bytes.size(), 1152u);
    // Header and first entry at their offsets, little-endian.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x20\x01\0\0\x03\0\0\0", 8));
    // 1000 is 0x3E8. The explicit length is needed because the literal holds NULs, at which a
    // plain conversion to std::string would stop.
    EXPECT_EQ(bytes.substr(16, 8), std::string("\xE8\x03\0\0\0\0\0\0", 8));
    // Fifteen characters and their terminator.
    EXPECT_EQ(bytes.substr(24, 16), std::string("/games/game.zip\0", 16));
    EXPECT_EQ(bytes.substr(288 + 8, 8), std::string("\x0A\0\0\0\0\0\0\0", 8));

    ResumeRecord loaded;
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_TRUE(loaded.IsSaneFor("/games/game.zip", 1000));
    EXPECT_EQ(loaded.Downloaded(), 509);
    EXPECT_EQ(loaded.TotalSize(), 1000);
    ASSERT_EQ(loaded.Count(), 3u);
    EXPECT_EQ(loaded.Entries()[1].start, 300);
    EXPECT_EQ(loaded.Entries()[1].end, 300);
    EXPECT_EQ(loaded.Entries()[2].url, "http://c/game.zip");
}

TEST_F(ResumeRecordTest, EmptyRecordIsAHeaderOnly)
{
    // The sizes are never set: a count of zero is a valid record, and the file then ends right
    // after the header.
    ResumeRecord record;
    record.SetPath("/t");
    ASSERT_TRUE(record.Store(path));
    EXPECT_EQ(ReadFile(path).size(), 288u);
    ResumeRecord loaded;
    EXPECT_TRUE(loaded.Load(path));
    EXPECT_EQ(loaded.Count(), 0u);
}

TEST_F(ResumeRecordTest, HandWrittenRecordLoads)
{
    RawRecord raw(2, "/x/game.zip");
    raw.AddEntry(0, 4999, "http://m1/game.zip");
    // The three blocks use different fillers (0x5A, 0x33 and NUL), so a reader that took padding
    // for data would fail on at least one of them.
    raw.AddEntry(5000, 9999, "http://m2/game.zip", '\0');
    raw.Balance(10000);
    WriteFile(path, raw.bytes);
    ResumeRecord loaded;
    ASSERT_TRUE(loaded.Load(path));
    ASSERT_TRUE(loaded.IsSaneFor("/x/game.zip", 10000));
    ASSERT_EQ(loaded.Count(), 2u);
    // The filler follows the terminator directly, so this also shows that the path ends at its NUL
    // and not at the end of the field.
    EXPECT_EQ(loaded.Path(), "/x/game.zip");
    EXPECT_EQ(loaded.Entries()[0].end, 4999);
    EXPECT_EQ(loaded.Entries()[0].url, "http://m1/game.zip");
    EXPECT_EQ(loaded.Entries()[1].start, 5000);
}

TEST_F(ResumeRecordTest, DamagedRecordsAreRefused)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Balance is not called here, so the totals stay at 12345 and 99999. The record still loads at
    // the end of the test: Load judges the layout, and whether the numbers make sense is left to
    // IsSaneFor.
    RawRecord good(2, "/x/game.zip");
    good.AddEntry(0, 10, "http://m/a");
    good.AddEntry(11, 20, "http://m/a");

    // Claims three entries and holds two: 864 bytes where the count calls for 1152.
    RawRecord fewer(3, "/x/game.zip");
    fewer.AddEntry(0, 10, "http://m/a");
    fewer.AddEntry(11, 20, "http://m/a");

    // In 32-bit arithmetic this count plus one wraps to 0, so a size check done that way would
    // expect an empty file instead of refusing the count.
    RawRecord huge(0xFFFFFFFFu, "/x/game.zip");
    huge.AddEntry(0, 10, "http://m/a");

    RawRecord pathOpen(0, "");
    // Covers offsets 24 to 283, including the terminator PutText wrote. The last four bytes keep
    // the filler 0x5A, so no NUL is left up to the end of the header.
    memset(&pathOpen.bytes[24], 'p', 260);

    RawRecord urlOpen(1, "/x/game.zip");
    urlOpen.AddEntry(0, 10, "");
    memset(&urlOpen.bytes[288 + 24], 'u', 260);

    std::vector<Case> cases = {
        {"shorter than its header", good.bytes.substr(0, 100)},
        {"fewer entries than its count", fewer.bytes},
        {"a huge count", huge.bytes},
        {"bytes after the last entry", good.bytes + "x"},
        {"path without terminator", pathOpen.bytes},
        {"URL without terminator", urlOpen.bytes},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.bytes);
        ResumeRecord loaded;
        EXPECT_FALSE(loaded.Load(path)) << c.name;
    }
    // The undamaged record goes through the same path, which shows that the refusals above come
    // from the damage and not from something all the cases share.
    WriteFile(path, good.bytes);
    ResumeRecord loaded;
    EXPECT_TRUE(loaded.Load(path));
    EXPECT_FALSE(ResumeRecord().Load(dir / "missing.cfg2"));
}

TEST_F(ResumeRecordTest, ForeignOrOutOfBoundsRecordsAreNotSane)
{
    struct Case {
        const char* name;
        std::string recordPath;
        int64_t start, end;
        bool sane;
    };
    std::vector<Case> cases = {
        {"matching", "/x/game.zip", 0, 99, true},
        {"one byte", "/x/game.zip", 99, 99, true},
        {"empty range", "/x/game.zip", 100, 99, false},
        {"zero to minus one", "/x/game.zip", 0, -1, false},
        {"another file", "/etc/passwd", 0, 99, false},
        {"end past the file", "/x/game.zip", 0, 100, false},
        {"start past end + 1", "/x/game.zip", 60, 50, false},
        {"negative start", "/x/game.zip", -5, 50, false},
    };
    for (const Case& c : cases) {
        RawRecord raw(1, c.recordPath);
        raw.AddEntry(c.start, c.end, "http://m/a");
        // Makes the totals agree so that they cannot hide the fault under test. For -5..50,
        // missing is 56 and downloaded becomes 44: the sum is right, and only the check of the
        // range's bounds can refuse it.
        raw.Balance(100);
        WriteFile(path, raw.bytes);
        ResumeRecord loaded;
        // Every case is well formed and must load, otherwise a false from IsSaneFor would prove
        // nothing about the range or the path.
        ASSERT_TRUE(loaded.Load(path)) << c.name;
        EXPECT_EQ(loaded.IsSaneFor("/x/game.zip", 100), c.sane) << c.name;
    }
}

TEST_F(ResumeRecordTest, OnlyDisjointRangesInFileOrderAreSane)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> ranges;
        // The total written into the record, which may differ from the 100 bytes IsSaneFor is
        // asked about. With 200, the record agrees with itself (10 missing, 190 downloaded) and is
        // wrong only for this file.
        int64_t recordTotal;
        bool sane;
    };
    std::vector<Case> cases = {
        {"ordered", {{0, 9}, {50, 59}, {90, 99}}, 100, true},
        {"touching", {{0, 9}, {10, 19}}, 100, true},
        {"overlapping", {{0, 20}, {10, 30}}, 100, false},
        {"same range twice", {{10, 20}, {10, 20}}, 100, false},
        {"out of order", {{50, 59}, {0, 9}}, 100, false},
        {"record of another size", {{0, 9}}, 200, false},
    };
    for (const Case& c : cases) {
        RawRecord raw(static_cast<uint32_t>(c.ranges.size()), "/x/game.zip");
        for (const auto& r : c.ranges)
            raw.AddEntry(r.first, r.second, "http://m/a");
        // Overlaps are counted twice here: 10..20 listed twice gives 22 missing and 78 downloaded.
        // The sum still fits, so only the order of the ranges gives the fault away.
        raw.Balance(c.recordTotal);
        WriteFile(path, raw.bytes);
        ResumeRecord loaded;
        ASSERT_TRUE(loaded.Load(path)) << c.name;
        EXPECT_EQ(loaded.IsSaneFor("/x/game.zip", 100), c.sane) << c.name;
    }
}

TEST_F(ResumeRecordTest, TotalsThatDoNotAddUpAreNotSane)
{
    // Entries that lost ranges (or gained them) against the record's own
    // downloaded total would leave never-fetched bytes in the file.
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> ranges;
        int64_t downloaded;
        bool sane;
    };
    std::vector<Case> cases = {
        {"adds up", {{0, 9}, {50, 59}}, 80, true},
        {"all done", {}, 100, true},
        {"no ranges, half done", {}, 50, false},
        {"half the ranges", {{50, 59}}, 80, false},
        {"more done than the file", {{0, 9}}, 100, false},
        {"negative downloaded", {{0, 99}}, -1, false},
        // A sum with these overflows (UBSan reports it in the sanitizer build).
        {"downloaded at the largest count", {{0, 9}}, std::numeric_limits<int64_t>::max(), false},
        {"downloaded at the smallest count", {{0, 9}}, std::numeric_limits<int64_t>::min(), false},
    };
    for (const Case& c : cases) {
        RawRecord raw(static_cast<uint32_t>(c.ranges.size()), "/x/game.zip");
        for (const auto& r : c.ranges)
            raw.AddEntry(r.first, r.second, "http://m/a");
        raw.Balance(100);
        // Must follow Balance, which writes this field too. Only the file's size of 100 is kept
        // from it. For "half the ranges", 80 downloaded and 10 missing make 90, so 10 bytes would
        // never be fetched.
        raw.Put64(8, static_cast<uint64_t>(c.downloaded));
        WriteFile(path, raw.bytes);
        ResumeRecord loaded;
        ASSERT_TRUE(loaded.Load(path)) << c.name;
        EXPECT_EQ(loaded.IsSaneFor("/x/game.zip", 100), c.sane) << c.name;
    }
}

TEST_F(ResumeRecordTest, TheSameFileSpelledAnotherWayIsTheSameRecord)
{
    std::filesystem::create_directories(dir.path() / "out");
    std::string plain = dir / "out/file.bin";
    // Leads back to out/file.bin by a detour. The file itself is never created, so the comparison
    // cannot depend on its existence.
    std::string dotted = (dir.path() / "out/./../out/file.bin").string();
    RawRecord raw(1, plain);
    raw.AddEntry(0, 99, "http://m/a");
    raw.Balance(100);
    WriteFile(path, raw.bytes);
    ResumeRecord loaded;
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_TRUE(loaded.IsSaneFor(dotted, 100));
    EXPECT_FALSE(loaded.IsSaneFor(dir / "out/other.bin", 100));
}

TEST_F(ResumeRecordTest, LinksAreNeitherReadNorWrittenThrough)
{
    std::string victim = dir / "victim";
    WriteFile(victim, "keep");
    std::error_code error;
    // The link sits at the temporary name beside the record. If Store wrote through it, the
    // victim's content would be replaced.
    std::filesystem::create_symlink(victim, path + ".tmp", error);
    if (error)
        GTEST_SKIP() << "this system does not let the test create a link: " << error.message();
    ResumeRecord record;
    record.SetPath("/x/game.zip");
    EXPECT_FALSE(record.Store(path));
    EXPECT_EQ(ReadFile(victim), "keep");
    std::filesystem::remove(path + ".tmp");
    ASSERT_TRUE(record.Store(path));
    std::string link = dir / "link.cfg2";
    std::filesystem::create_symlink(path, link);
    // The link leads to a record that was just stored successfully, so the refusal can only come
    // from the link.
    EXPECT_FALSE(ResumeRecord().Load(link));
}

TEST_F(ResumeRecordTest, TextsThatDoNotFitTheShortFormTakeTheLongFormUncut)
{
    struct Case {
        const char* name;
        size_t pathLength;
        size_t urlLength;
        bool shortForm;
    };
    const Case cases[] = {
        {"both fit", 259, 259, true},
        {"a 260-byte path", 260, 20, false},
        {"a 300-byte address", 20, 300, false},
        {"a path of many folders", 5000, 20, false},
    };
    for (const Case& c : cases) {
        ResumeRecord record;
        const std::string target = "/" + std::string(c.pathLength - 1, 'p');
        const std::string url = "http://m/" + std::string(c.urlLength - 9, 'u');
        record.SetPath(target);
        record.SetSizes(70, 100);
        record.AddEntry({0, 9, url});
        record.AddEntry({20, 29, "http://other/game.zip"});
        // The first address returns after a different one, so a form that shares addresses between
        // entries must still give each entry its own.
        record.AddEntry({80, 89, url});
        ASSERT_TRUE(record.Store(path)) << c.name;
        const std::string bytes = ReadFile(path);
        EXPECT_EQ(bytes.size() == 4 * kResumeBlockSize, c.shortForm) << c.name;
        if (!c.shortForm) {
            // A reader of the short form alone takes the count at 4 and
            // wants the file to hold that many entries of 288 bytes: none does.
            EXPECT_EQ(bytes.substr(0, 12), std::string("OrvR\xFF\xFF\xFF\xFF\x02\0\0\0", 12)) << c.name;
        }
        ResumeRecord loaded;
        ASSERT_TRUE(loaded.Load(path)) << c.name;
        EXPECT_TRUE(loaded.IsSaneFor(target, 100)) << c.name;
        EXPECT_EQ(loaded.Path(), target) << c.name;
        ASSERT_EQ(loaded.Count(), 3u) << c.name;
        EXPECT_EQ(loaded.Entries()[0].url, url) << c.name;
        EXPECT_EQ(loaded.Entries()[1].url, "http://other/game.zip") << c.name;
        EXPECT_EQ(loaded.Entries()[2].url, url) << c.name;
        EXPECT_EQ(loaded.Entries()[2].start, 80) << c.name;
        // Writing the loaded record again must give the same bytes, which covers any field the
        // checks above do not name.
        EXPECT_EQ(loaded.Serialize(), bytes) << c.name;
    }
    // No reader could take a text with a NUL in it back whole.
    ResumeRecord withNul;
    // The NUL is added as a string of explicit length, since a "\0" literal would be appended as
    // an empty text.
    withNul.SetPath(std::string(300, 'p') + std::string(1, '\0') + "q");
    EXPECT_FALSE(withNul.Store(path));
    // Puts a clean path back, so that the next refusal is due to the address alone.
    withNul.SetPath("/t");
    withNul.AddEntry({0, 1, std::string(300, 'u') + std::string(1, '\0')});
    EXPECT_FALSE(withNul.Store(path));
}

TEST_F(ResumeRecordTest, DamagedLongRecordsAreRefused)
{
    ResumeRecord record;
    record.SetPath("/" + std::string(299, 'p'));  // path at 40, 300 bytes
    record.SetSizes(80, 100);
    record.AddEntry({0, 9, "http://m/a"});  // address 0 at 340: length and 10 bytes
    record.AddEntry({90, 99, "http://m/a"});
    const std::string good = record.Serialize();
    // 40 bytes of fixed fields, the path, one address of 4 + 10 bytes shared by both entries, and
    // two entries of 20 bytes: 394 in all.
    ASSERT_EQ(good.size(), 40u + 300 + 14 + 2 * 20);
    // Returns a copy with one little-endian 32-bit field replaced, so each case differs from the
    // good record in that field alone.
    auto changed = [&good](size_t at, uint32_t value) {
        std::string bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string nulInPath = good;
    nulInPath[45] = '\0';
    // The large values are chosen to wrap in 32 bits: 0x40000000 addresses of at least 4 bytes
    // come to 0, and a path length of 0xFFFFFFF0 plus the 40 bytes before it comes to 24. The
    // final four bytes of an entry are the index of its address, and with one address only 0 is
    // valid.
    const Case cases[] = {
        {"one byte short", good.substr(0, good.size() - 1)},
        {"a byte after the last entry", good + "x"},
        {"a later form", changed(8, 3)},
        {"more entries than it holds", changed(12, 3)},
        {"more addresses than it holds", changed(32, 0x40000000u)},
        {"a path longer than the file", changed(36, 0xFFFFFFF0u)},
        {"an address length past the end", changed(340, 1000)},
        {"an entry naming no address", changed(good.size() - 4, 1)},
        {"a NUL inside the path", nulInPath},
        {"only the header", good.substr(0, 12)},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.bytes);
        ResumeRecord loaded;
        EXPECT_FALSE(loaded.Load(path)) << c.name;
        // A refused record must leave no half-read entries behind.
        EXPECT_EQ(loaded.Count(), 0u) << c.name;
    }
    WriteFile(path, good);
    EXPECT_TRUE(ResumeRecord().Load(path));
}

TEST_F(ResumeRecordTest, TaskKeepsTheRecordOfALongAddress)
{
    curl_global_init(CURL_GLOBAL_ALL);
    CSingleTask task;
    std::string target = dir / "game.zip";
    DownloadRequest request;
    request.targetPath = target;
    task.Init(request, SameFileKey(target));
    task.SetTotalSize(100);
    // 317 bytes in all, too long for the short form, so the task has to save the long one.
    const std::string url = "http://127.0.0.1/" + std::string(300, 'u');
    task.CreateGetter(0, 99, url);
    EXPECT_TRUE(task.SaveResumeRecord());
    ResumeRecord loaded;
    ASSERT_TRUE(loaded.Load(RecordFilePath(target)));
    ASSERT_EQ(loaded.Count(), 1u);
    EXPECT_EQ(loaded.Entries()[0].url, url);
    EXPECT_TRUE(loaded.IsSaneFor(target, 100));
}

TEST_F(ResumeRecordTest, SaverKeepsTheNewestRecordAndWritesNothingAfterCancel)
{
    WriteFile(dir / "game.zip.at", std::string(100, 'd'));
    FileHandle file = OpenFileNoFollow(dir / "game.zip.at", FileOpen::ReadWrite);
    ASSERT_NE(file, kNoFile);
    auto record = [](const std::string& target) {
        ResumeRecord r;
        r.SetPath(target);
        r.SetSizes(50, 100);
        r.AddEntry({50, 99, "http://m/a"});
        return r.Serialize();
    };
    // Gives an empty text while no loadable record exists, so the wait below can poll before the
    // first write.
    auto savedPath = [this] {
        ResumeRecord r;
        return r.Load(path) ? r.Path() : std::string();
    };
    {
        CRecordSaver saver;
        ASSERT_TRUE(saver.Start(file, path));
        CloseFile(file);  // the saver keeps its own
        saver.Submit(record("/x/first"));
        // The first record may be replaced before it reaches the disk, so the test waits for the
        // second and asks nothing about the first.
        saver.Submit(record("/x/second"));
        ASSERT_TRUE(WaitUntil([&] { return savedPath() == "/x/second"; }, std::chrono::seconds(20)));
        saver.Cancel();
        saver.Submit(record("/x/third"));  // ignored
    }
    // Leaves time for a late write of the cancelled record to show up. Without the pause the next
    // check could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(savedPath(), "/x/second");
    EXPECT_FALSE(FileExists(path + ".tmp"));
}

TEST(RangePlanTest, RangesTileTheFile)
{
    using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
    // Pieces of 5, 4 and 1 bytes. They need not be equal, but each starts one past the end of the
    // one before, and the last ends at byte 9.
    EXPECT_EQ(PlanRanges(10, 3), (Ranges{{0, 4}, {5, 8}, {9, 9}}));
    EXPECT_EQ(PlanRanges(100, 1), (Ranges{{0, 99}}));
    // With fewer bytes than ranges the first takes the whole file. The others have a start above
    // their end, which means nothing to fetch; computing their length as end - start + 1 in
    // unsigned numbers needs care, since 3..1 wraps.
    EXPECT_EQ(PlanRanges(2, 3), (Ranges{{0, 1}, {2, 1}, {3, 1}}));
    // An empty file gets no ranges at all, not two empty ones.
    EXPECT_EQ(PlanRanges(0, 2), Ranges{});
}

TEST(SizedFileTest, CreatesTheFileAtFullSizeWithItsDirectories)
{
    TempDir dir;
    std::string path = dir / "a/b/game.zip.at";
    ASSERT_TRUE(CreateSizedFile(path, 123456));
    int64_t size = 0;
    ASSERT_TRUE(RegularFileSizeAt(path, size));
    EXPECT_EQ(size, 123456);
#ifndef _WIN32
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_GE(info.st_blocks * 512, 123456);  // blocks reserved, not a sparse file
#endif
    ASSERT_TRUE(CreateSizedFile(path, 10));  // replaces the old file
    ASSERT_TRUE(RegularFileSizeAt(path, size));
    EXPECT_EQ(size, 10);
}

TEST(SizedFileTest, NoRoomIsFoundBeforeTheDownload)
{
#ifdef _WIN32
    // Tried on a drive of 1 MiB: under Wine setting the end of a file leaves it
    // sparse, and asking for its clusters (FileAllocationInfo) is not refused
    // either, so a disk too small shows only once writes fail;
    // wine_drives_fault_NoSpaceLeft shows the download then ends "no space left".
    GTEST_SKIP() << "under Wine a file's size is set without allocating it, so no full disk shows before "
                    "writing (wine_drives_fault_NoSpaceLeft covers the full disk there)";
#else
    TempDir dir;
    std::string path = dir / "game.zip.at";
    // Growing a file past the limit raises this signal, whose default action ends the process.
    // Ignored, it lets the call fail with an error that CreateSizedFile can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    // Only the soft limit is lowered, to 1 MiB. The hard limit stays, so the old value can be set
    // again without privileges.
    limit.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool created = CreateSizedFile(path, 10 << 20);
    // Restored before anything is checked, because the limit holds for the whole process and would
    // make large writes in later tests fail.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(created);
    // The failed attempt must not leave a partial file behind.
    EXPECT_FALSE(FileExists(path));
#endif
}

}  // namespace
