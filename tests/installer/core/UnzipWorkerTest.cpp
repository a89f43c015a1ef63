// The extraction worker against real archives written with minizip's zip writer.
#include "UnzipWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "Files.h"
#ifndef _WIN32
#include "FolderSwap.h"
#endif
#include "FreeSpace.h"
#include "Gbk.h"
#include "TempDir.h"
#include "TestZip.h"
#include "UnzipFiles.h"
#include "Wait.h"

namespace fs = std::filesystem;
using namespace testzip;

namespace {

// The start program's path as the worker hands it to the shell: with the
// system's own separators (Windows: "\\").
std::string StartProgramPath(std::string path)
{
#ifdef _WIN32
    for (char& c : path)
        if (c == '/')
            c = '\\';
#endif
    return path;
}

std::string Pattern(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

// Info-ZIP's Unicode path extra field for a name field.
std::string UnicodePathField(const std::string& nameField, const std::string& utf8, uLong crcOffset = 0)
{
    std::string field;
    auto put16 = [&](unsigned v) {
        field += static_cast<char>(v & 0xFF), field += static_cast<char>(v >> 8);
    };
    put16(0x7075);
    put16(static_cast<unsigned>(5 + utf8.size()));
    field += '\1';
    uLong crc = Crc(nameField) + crcOffset;
    for (int i = 0; i < 4; ++i)
        field += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return field + utf8;
}

// Size and CRC-32 of a file, read a MiB at a time.
std::pair<uint64_t, uLong> SizeAndCrc(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    uint64_t size = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(in.gcount()));
        size += static_cast<uint64_t>(in.gcount());
    }
    return {size, crc};
}

// An entry of mebibytes MiB, each made of its own number and zeros, as raw
// deflate data built without compressing gigabytes: per MiB a stored block
// holds the number and the zeros follow, compressed once and repeated. Each
// piece ends on a byte boundary after a full flush and refers to nothing
// before it, so the pieces chain into one stream; an empty final block ends it.
Entry NumberedMebibytes(const std::string& name, uint64_t mebibytes)
{
    constexpr size_t kMiB = 1 << 20;
    constexpr size_t kNumberSize = 16;
    // Level 1 matches zeros at long distances, which inflate far faster
    // than the byte-by-byte copies of the distance-1 matches of higher levels.
    const std::string zeros = Deflate(std::string(kMiB - kNumberSize, '\0'), false, 1);
    const uLong zerosCrc = Crc(std::string(kMiB - kNumberSize, '\0'));
    std::string stream;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (uint64_t i = 0; i < mebibytes; ++i) {
        char number[kNumberSize + 1];
        snprintf(number, sizeof number, "MiB %011llu\n", static_cast<unsigned long long>(i));
        stream += std::string("\0\x10\0\xEF\xFF", 5) + std::string(number, kNumberSize) + zeros;
        uLong pieceCrc = crc32_combine(Crc(std::string(number, kNumberSize)), zerosCrc, kMiB - kNumberSize);
        crc = crc32_combine(crc, pieceCrc, kMiB);
    }
    return RawEntry(name, stream + std::string("\x03\x00", 2), mebibytes * kMiB, crc);
}

using Message = std::pair<uintptr_t, intptr_t>;
const Message kProgress{0, 0};

Message Error(int code)
{
    return {kUnzipErrorWParam, code};
}

// One extraction run on the test's thread; the messages the window would get are recorded.
struct UnzipRun {
    std::shared_ptr<UnzipState> state = std::make_shared<UnzipState>();
    std::vector<Message> messages;

    UnzipRun(const std::string& archive, const std::string& target)
    {
        state->archivePath = archive;
        state->targetDir = target;
        state->notifyIsWindow = [] { return true; };
        state->notifyPost = [this](uintptr_t wParam, intptr_t lParam) {
            messages.emplace_back(wParam, lParam);
        };
    }
    void operator()() { UnzipThread(state); }
};

class UnzipWorkerTest : public ::testing::Test
{
protected:
    std::string Archive() const { return m_dir / "package.zip"; }
    std::string Target() const { return m_dir / "game/"; }
    void SetUp() override { fs::create_directory(m_dir / "game"); }

    // Puts the player's own files into the install directory.
    void Seed(const std::vector<std::pair<std::string, std::string>>& files)
    {
        for (const auto& [name, content] : files) {
            fs::create_directories((m_dir.path() / "game" / name).parent_path());
            std::ofstream(m_dir / ("game/" + name), std::ios::binary) << content;
        }
    }

    // Every file and directory under the install directory, relative, sorted.
    std::vector<std::string> Extracted() const
    {
        std::vector<std::string> names;
        for (const auto& item : fs::recursive_directory_iterator(m_dir.path() / "game"))
            names.push_back(fs::relative(item.path(), m_dir.path() / "game").generic_u8string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Extracts an archive of entry, written with zip64 fields, and the start
    // program after it, with just enough free space, and checks every byte.
    void ExpectZip64EntryExtracted(const Entry& entry, uint64_t size, uLong crc)
    {
        fs::remove_all(m_dir / "game");
        fs::create_directory(m_dir / "game");
        WriteZip64(Archive(), {entry, {"StartOrvane.exe", "#!/bin/sh\n"}});
        UnzipRun run(Archive(), Target());
        const uint64_t total = size + 10;
        run.state->freeSpace = [total](const char*, uint64_t* bytes) {
            *bytes = total;
            return true;
        };
        run();

        const size_t chunks = (size + kUnzipBufferSize - 1) / kUnzipBufferSize;
        EXPECT_EQ(run.messages, std::vector<Message>(chunks + 2, kProgress));
        EXPECT_EQ(run.state->totalBytes, total);
        EXPECT_EQ(run.state->doneBytes, total);
        EXPECT_TRUE(run.state->finished);
        EXPECT_EQ(SizeAndCrc(Target() + entry.name), std::make_pair(size, crc));
        EXPECT_EQ(ReadFile(Target() + "StartOrvane.exe"), "#!/bin/sh\n");
        EXPECT_EQ(run.state->GetStartProgramPath(), StartProgramPath(Target() + "StartOrvane.exe"));
    }

    TempDir m_dir;
};

TEST_F(UnzipWorkerTest, ExtractsNestedTreeAndSignalsAfterTheLastEntry)
{
    for (bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "zip64" : "zip32");
        fs::remove_all(m_dir / "game");
        fs::create_directory(m_dir / "game");
        std::string big = Pattern(2 * kUnzipBufferSize + 12345, 1);
        WriteZip(Archive(),
                 {{"Orvane/", ""},
                  {"Orvane/bin/", ""},
                  {"Orvane/data/", ""},
                  {"Orvane/data/big.pak", big},
                  {"Orvane/bin/StartOrvane.exe", "#!/bin/sh\n"},
                  {"Orvane/data/empty/", ""},
                  {"Orvane/data/zero.txt", ""}},
                 zip64);
        UnzipRun run(Archive(), Target());
        run();

        EXPECT_EQ(ReadFile(m_dir / "game/Orvane/data/big.pak"), big);
        EXPECT_EQ(ReadFile(m_dir / "game/Orvane/bin/StartOrvane.exe"), "#!/bin/sh\n");
        EXPECT_TRUE(fs::is_directory(m_dir / "game/Orvane/data/empty"));
        EXPECT_TRUE(fs::is_regular_file(m_dir / "game/Orvane/data/zero.txt"));
        EXPECT_EQ(run.state->totalBytes, big.size() + 10);
        EXPECT_EQ(run.state->doneBytes, run.state->totalBytes.load());
        EXPECT_TRUE(run.state->finished);
        EXPECT_EQ(run.state->GetStartProgramPath(),
                  StartProgramPath(Target() + "Orvane/bin/StartOrvane.exe"));
        // One report per chunk (three for big.pak, one for the program) and the final one.
        EXPECT_EQ(run.messages, std::vector<Message>(5, kProgress));
    }
}

TEST_F(UnzipWorkerTest, FoldersWithoutEntriesOfTheirOwnAreCreated)
{
    WriteZip(
        Archive(),
        {{"a.txt", "first"}, {"Orvane/bin/StartOrvane.exe", "second"}, {"Orvane\\data\\c.txt", "third"}});
    UnzipRun run(Archive(), Target());
    run();

    EXPECT_EQ(run.messages.back(), kProgress);
    EXPECT_TRUE(run.state->finished);
    EXPECT_EQ(Extracted(), (std::vector<std::string>{"Orvane", "Orvane/bin", "Orvane/bin/StartOrvane.exe",
                                                     "Orvane/data", "Orvane/data/c.txt", "a.txt"}));
    EXPECT_EQ(ReadFile(Target() + "Orvane/data/c.txt"), "third");
    EXPECT_EQ(run.state->GetStartProgramPath(), StartProgramPath(Target() + "Orvane/bin/StartOrvane.exe"));
}

// A write that fails for a cause the player can put right is told by that
// cause, with the place it failed at: what is in the way (a file where a
// folder goes, a folder where a file goes, a link, which is never followed),
// or a folder this user may not write in. What is there stays.
TEST_F(UnzipWorkerTest, AWriteFailureNamesItsPlaceAndCause)
{
    const struct {
        const char* what;
        std::function<void()> make;  // in the install folder
        const char* entry;           // of the archive, after "a.txt"
        int code;
        const char* failsAt;  // below the install folder
    } cases[] = {
        {"a file where a folder goes",
         [&] {
             Seed({{"Orvane", "the player's"}});
         },
         "Orvane/b.txt", UnzipPathInTheWay, "Orvane"},
        {"a folder where a file goes",
         [&] {
             Seed({{"b.txt/held", "the player's"}});
         },
         "b.txt", UnzipPathInTheWay, "b.txt"},
#ifndef _WIN32
        {"a link where a folder goes",
         [&] {
             Seed({{"real/held", "the player's"}});
             fs::create_directory_symlink("real", m_dir / "game/data");
         },
         "data/b.txt", UnzipPathInTheWay, "data"},
        {"a folder this user may not write in",
         [&] {
             fs::create_directories(m_dir / "game/locked");
             fs::permissions(m_dir / "game/locked", fs::perms::owner_read | fs::perms::owner_exec);
         },
         "locked/b.txt", UnzipNoPermission, "locked/b.txt"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
#ifndef _WIN32
        if (c.code == UnzipNoPermission && geteuid() == 0)
            continue;  // root writes in any folder
#endif
        fs::remove_all(m_dir / "game");
        fs::create_directory(m_dir / "game");
        c.make();
        const std::vector<std::string> before = Extracted();
        WriteZip(Archive(), {{"a.txt", "first"}, {c.entry, "second"}, {"c.txt", "third"}});
        UnzipRun run(Archive(), Target());
        run();

        const std::string place = unzip_files::NativePath(c.failsAt);
        EXPECT_EQ(run.messages.back(), Error(c.code));
        EXPECT_EQ(run.state->GetFailedEntry(), place);
        EXPECT_NE(UnzipErrorText(c.code, run.state->GetFailedEntry()).find(place), std::string::npos)
            << UnzipErrorText(c.code, run.state->GetFailedEntry());
        EXPECT_FALSE(run.state->finished);
        std::vector<std::string> after = Extracted();
        after.erase(std::remove(after.begin(), after.end(), "a.txt"), after.end());
        EXPECT_EQ(after, before) << "what was in the way is left as it was";
        fs::permissions(m_dir / "game", fs::perms::owner_all);
        if (fs::exists(m_dir / "game/locked"))
            fs::permissions(m_dir / "game/locked", fs::perms::owner_all);
    }
}

// Entries that contradict the archive's own earlier entries (or name no file
// at all) make a malformed archive: the damaged-archive error, with the reason
// in the log, and nothing of the entry written. Names that reach the same
// places in other ways stay sound.
TEST_F(UnzipWorkerTest, MalformedArchivesAreDamagedNotAWriteFailure)
{
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string reason;  // "" when the archive is sound
        std::vector<std::string> extracted;
    } cases[] = {
        {"a file named \".\"", {{"a.txt", "a"}, {".", "x"}}, "the entry \".\" names a folder", {"a.txt"}},
        {"a file named \"d/.\"", {{"d/", ""}, {"d/.", "x"}}, "the entry \"d/.\" names a folder", {"d"}},
        {"a file, then a file inside it",
         {{"a", "file"}, {"a/b", "x"}},
         "the entry \"a/b\" needs a folder where the entry \"a\" is a file",
         {"a"}},
        {"a file, then the same place through \".\" and \"//\"",
         {{"a/./b", "file"}, {"a//b/c", "x"}},
         "the entry \"a//b/c\" needs a folder where the entry \"a/b\" is a file",
         {"a", "a/b"}},
        {"a file, then a folder of its name",
         {{"a", "file"}, {"a/", ""}},
         "the entry \"a/\" needs a folder where the entry \"a\" is a file",
         {"a"}},
        {"a folder's file, then a file of the folder's name",
         {{"a/b", "x"}, {"a", "file"}},
         "the entry \"a\" is a file where the archive has the folder \"a\"",
         {"a", "a/b"}},
        {"a folder, then a file of its name",
         {{"a/", ""}, {"a", "file"}},
         "the entry \"a\" is a file where the archive has the folder \"a\"",
         {"a"}},
        {"\"./\" and \"./a\" name the folder itself and a file in it",
         {{"./", ""}, {"./a", "x"}, {"a", "again"}},
         "",
         {"StartOrvane.exe", "a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dir / "game");
        fs::create_directory(m_dir / "game");
        std::vector<Entry> entries = c.entries;
        entries.push_back({"StartOrvane.exe", "x"});
        WriteZip(Archive(), entries);
        UnzipRun run(Archive(), Target());
        run();
        ASSERT_FALSE(run.messages.empty());
        EXPECT_EQ(Extracted(), c.extracted);
        if (c.reason.empty()) {
            EXPECT_TRUE(run.state->finished);
            EXPECT_EQ(run.messages.back(), kProgress);
            continue;
        }
        EXPECT_EQ(run.messages.back(), Error(UnzipEntryInfoFailed));
        EXPECT_EQ(UnzipErrorKindOf(UnzipEntryInfoFailed), UnzipErrorKind::Damaged);
        EXPECT_NE(run.state->GetFailureReason().find("the archive is malformed: " + c.reason),
                  std::string::npos)
            << run.state->GetFailureReason();
        EXPECT_FALSE(run.state->finished);
    }
}

// An entry that fails never replaces the player's file of the same name, and
// leaves no temporary file behind; the run ends with the error. Alike for
// entries that minizip reads and for those whose sizes are in zip64 fields.
TEST_F(UnzipWorkerTest, BrokenEntriesLoseNothing)
{
    const std::string good = Pattern(3 * kUnzipBufferSize, 5);
    const std::string small = Pattern(1000, 6);
    const std::string zeros(8 << 20, '\0');
    std::string changed = good;
    changed[2 * kUnzipBufferSize + 5] ^= 0x20;
    Entry storedChanged = RawEntry("config/client.ini", changed, good.size(), Crc(good));
    storedChanged.stored = true;
    struct Case {
        const char* what;
        Entry entry;
        int code;
        uint64_t maxWritten;  // bytes the worker may have written for the entry
        uint64_t freeBytes = UINT64_MAX;
    } cases[] = {
        {"stored data with one byte changed", storedChanged, UnzipEntryDataBroken, good.size()},
        {"CRC mismatch", RawEntry("config/client.ini", Deflate(good), good.size(), Crc(good) ^ 1),
         UnzipEntryDataBroken, good.size()},
        // Two good MiB, then a block of the reserved type 3: inflate fails.
        {"broken deflate block",
         RawEntry("config/client.ini", Deflate(good.substr(0, 2 * kUnzipBufferSize), false) + "\x07",
                  good.size(), Crc(good)),
         UnzipEntryDataBroken, good.size()},
        {"expands beyond its declared size (bomb)",
         RawEntry("config/client.ini", Deflate(zeros), 1000, Crc(zeros)), UnzipEntryDataBroken, 1000},
        {"data shorter than declared", RawEntry("config/client.ini", Deflate(small), 5000, Crc(small)),
         UnzipEntryDataBroken, 5000},
        {"compressed data cut short",
         RawEntry("config/client.ini", Deflate(good).substr(0, Deflate(good).size() / 2), good.size(),
                  Crc(good)),
         UnzipEntryDataBroken, good.size()},
        // Sizes that are true but exceed the space left: nothing is written.
        {"declared beyond the free space", Entry("config/client.ini", zeros), UnzipNotEnoughSpace, 0,
         zeros.size() + 10},
    };
    for (const bool zip64 : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(zip64 ? "sizes in zip64 fields" : "sizes in the records");
            fs::remove_all(m_dir / "game");
            Seed({{"config/client.ini", "player's settings"}, {"StartOrvane.exe", "player's program"}});
            if (zip64)
                WriteZip64(Archive(), {c.entry, {"StartOrvane.exe", "new program"}});
            else
                WriteZip(Archive(), {c.entry, {"StartOrvane.exe", "new program"}});
            UnzipRun run(Archive(), Target());
            const uint64_t freeBytes = c.freeBytes;
            run.state->freeSpace = [&](const char* path, uint64_t* bytes) {
                EXPECT_EQ(fs::path(path), fs::canonical(Target()));
                *bytes = freeBytes;
                return true;
            };
            run();

            ASSERT_FALSE(run.messages.empty());
            EXPECT_EQ(run.messages.back(), Error(c.code));
            EXPECT_FALSE(run.state->finished);
            EXPECT_LE(run.state->doneBytes, c.maxWritten);
            EXPECT_EQ(ReadFile(Target() + "config/client.ini"), "player's settings");
            EXPECT_EQ(ReadFile(Target() + "StartOrvane.exe"), "player's program");
            EXPECT_EQ(Extracted(),
                      (std::vector<std::string>{"StartOrvane.exe", "config", "config/client.ini"}));
        }
}

// Entries whose records carry the zip64 marker instead of their sizes (and
// offset): the true values size the free-space check and the progress, and the
// data are read whole.
TEST_F(UnzipWorkerTest, Zip64EntriesAreExtractedWhole)
{
    const std::string data = Pattern(2 * kUnzipBufferSize + 777, 7);
    Entry stored{"data/stored.pak", data};
    stored.stored = true;
    Entry far{"data/far.pak", data};
    far.gapBefore = uint64_t{4} << 30;
    struct Case {
        const char* what;
        Entry entry;
    } cases[] = {
        {"stored", stored},
        {"deflated", {"data/deflated.pak", data}},
        // The first chunk ends inside a match that the last compressed bytes
        // started: the rest comes out without any further input.
        {"deflated, the last match across a chunk",
         {"data/zeros.pak", std::string(kUnzipBufferSize + 100, '\0')}},
        {"beyond 4 GiB into the archive", far},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectZip64EntryExtracted(c.entry, c.entry.data.size(), Crc(c.entry.data));
    }
}

// The entry of 4 GiB and more that minizip alone would end at 4294967295 bytes.
TEST_F(UnzipWorkerTest, Zip64EntryOfFiveGiBIsExtractedWhole)
{
    const Entry huge = NumberedMebibytes("data/huge.pak", 5 * 1024);
    ExpectZip64EntryExtracted(huge, huge.declaredSize, huge.declaredCrc);
}

TEST_F(UnzipWorkerTest, ArchivesThatCannotBeReadReportTheirCode)
{
    struct Case {
        const char* what;
        std::string content;  // written as the archive; none = missing
        bool present;
        int code;
    } cases[] = {
        {"missing archive", "", false, UnzipOpenArchiveFailed},
        {"not an archive", "plain text, no zip here", true, UnzipOpenArchiveFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(Archive());
        if (c.present)
            std::ofstream(Archive(), std::ios::binary) << c.content;
        UnzipRun run(Archive(), Target());
        run();
        EXPECT_EQ(run.messages, std::vector<Message>{Error(c.code)});
        EXPECT_FALSE(run.state->finished);
    }
}

TEST_F(UnzipWorkerTest, FindsTheStartProgramOnlyWhenItEndsTheName)
{
    struct Case {
        std::vector<std::string> files;
        std::string expected;  // relative to the install directory; empty: none
    } cases[] = {
        {{"StartOrvane.exe"}, "StartOrvane.exe"},
        {{"bin/StartOrvane.exe"}, "bin/StartOrvane.exe"},
        {{"StartOrvane.exe.bak"}, ""},
        {{"startorvane.exe", "bin/STARTORVANE.EXE"}, ""},
        {{"StartOrvane.exe/readme.txt"}, ""},
        {{"OldStartOrvane.exe"}, "OldStartOrvane.exe"},
        {{"StartOrvane.exe", "bin/StartOrvane.exe", "other.txt"}, "bin/StartOrvane.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.front());
        fs::remove_all(m_dir / "game");
        fs::create_directory(m_dir / "game");
        std::vector<Entry> entries;
        for (const std::string& file : c.files) {
            size_t slash = file.rfind('/');
            if (slash != std::string::npos)
                entries.push_back({file.substr(0, slash + 1), ""});
            entries.push_back({file, "x"});
        }
        WriteZip(Archive(), entries);
        UnzipRun run(Archive(), Target());
        run();
        EXPECT_TRUE(run.state->finished);
        EXPECT_EQ(run.state->GetStartProgramPath(),
                  c.expected.empty() ? "" : StartProgramPath(Target() + c.expected));
    }
}

#ifndef _WIN32
// Symbolic links need a privilege on Windows that a player does not have.
TEST_F(UnzipWorkerTest, NamesThatLeaveTheInstallDirectoryAreNeverExtracted)
{
    TempDir outside;
    fs::create_directory_symlink(outside.path(), m_dir / "game/link");
    fs::create_symlink(outside / "victim.txt", m_dir / "game/dangling");
    std::ofstream(outside / "kept.txt") << "untouched";
    fs::create_symlink(outside / "kept.txt", m_dir / "game/points-out");

    std::string absolute = outside / "absolute.txt";
    WriteZip(Archive(), {{"../evil.txt", "x"},
                         {"..\\evil-backslash.txt", "x"},
                         {"sub/../../evil-nested.txt", "x"},
                         {absolute, "x"},
                         {"C:/drive.txt", "x"},
                         {"C:drive-relative.txt", "x"},
                         {"link/through-link.txt", "x"},
                         {"link/newdir/", ""},
                         {"dangling", "replaced"},
                         {"points-out", "replaced"},
                         {"ok.txt", "fine"}});
    UnzipRun run(Archive(), Target());
    run();

    EXPECT_EQ(ReadFile(outside / "kept.txt"), "untouched");
    EXPECT_FALSE(fs::exists(outside / "victim.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "evil.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "evil-backslash.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "evil-nested.txt"));
    EXPECT_FALSE(fs::exists(absolute));
    std::vector<std::string> outsideFiles;
    for (const auto& item : fs::directory_iterator(outside.path()))
        outsideFiles.push_back(item.path().filename().string());
    EXPECT_EQ(outsideFiles, std::vector<std::string>{"kept.txt"});  // nothing landed through the links

    // Links in the way of a file are replaced by the file itself.
    EXPECT_FALSE(fs::is_symlink(m_dir / "game/points-out"));
    EXPECT_EQ(ReadFile(m_dir / "game/points-out"), "replaced");
    EXPECT_EQ(ReadFile(m_dir / "game/dangling"), "replaced");
    EXPECT_EQ(ReadFile(m_dir / "game/ok.txt"), "fine");
    // The run goes on past skipped entries and counts them as handled, so the
    // window still reaches the launch.
    EXPECT_TRUE(run.state->finished);
    EXPECT_EQ(run.state->doneBytes, run.state->totalBytes.load());
    EXPECT_EQ(run.messages.back(), kProgress);
}
#endif

TEST_F(UnzipWorkerTest, ArchiveOfEmptyEntriesStillSignalsTheEnd)
{
    WriteZip(Archive(), {{"Orvane/", ""}, {"Orvane/empty.txt", ""}, {"Orvane/StartOrvane.exe", ""}});
    UnzipRun run(Archive(), Target());
    run();

    EXPECT_EQ(run.messages, std::vector<Message>{kProgress});
    EXPECT_TRUE(run.state->finished);
    EXPECT_EQ(run.state->totalBytes, 0u);
    EXPECT_EQ(run.state->GetStartProgramPath(), StartProgramPath(Target() + "Orvane/StartOrvane.exe"));
}

TEST_F(UnzipWorkerTest, EntryNamesAreDecodedByTheirOrigin)
{
    // "乗" is 0x81 0x5C in GBK: not UTF-8, and its second byte must not be taken for a backslash.
    const std::string gbkFile = "\xD3\xCE\xCF\xB7\x81\x5C.txt";  // 游戏乗.txt
    struct Case {
        const char* what;
        std::string nameField;
        uLong flag;
        uLong madeBy;
        std::string extra;
        std::string expected;
    } cases[] = {
        {"GBK from Windows", gbkFile, 0, 20, "", "游戏乗.txt"},
        {"UTF-8 flag", "数据.txt", kUtf8Flag, 20, "", "数据.txt"},
        {"UTF-8 from Unix without the flag", "说明.txt", 0, kMadeOnUnix, "", "说明.txt"},
        {"GBK from Unix, not valid UTF-8", "\xC5\xE4\xD6\xC3.txt", 0, kMadeOnUnix, "", "配置.txt"},
        {"without the flag from Windows stays GBK", "\xE9\x8C\xA6.txt", 0, 20, "",
         GbkToUtf8("\xE9\x8C\xA6.txt")},
        {"Unicode path field", "?.dat", 0, 20, UnicodePathField("?.dat", "角色.dat"), "角色.dat"},
        {"Unicode path field over the flag", "x.dat", kUtf8Flag, kMadeOnUnix,
         UnicodePathField("x.dat", "地图.dat"), "地图.dat"},
        {"Unicode path field for another name", "old.dat", 0, 20, UnicodePathField("old.dat", "新.dat", 1),
         "old.dat"},
        {"Unicode path field that is not UTF-8", "bad.dat", 0, 20, UnicodePathField("bad.dat", "\xFF.dat"),
         "bad.dat"},
    };
    std::vector<Entry> entries;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        Entry entry{c.nameField, c.what, c.flag, c.madeBy};
        entry.extra = c.extra;
        entries.push_back(entry);
        expected.push_back(c.expected);
    }
    WriteZip(Archive(), entries);
    UnzipRun run(Archive(), Target());
    run();

    // u8path: the names are UTF-8, which a plain path from text is not on Windows.
    for (const Case& c : cases)
        EXPECT_EQ(ReadFile(fs::u8path(Target() + c.expected)), c.what) << c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Extracted(), expected);
    EXPECT_TRUE(run.state->finished);
}

#ifndef _WIN32
// Windows files have no Unix permission bits and no umask.
TEST_F(UnzipWorkerTest, PermissionBitsGoThroughTheUmask)
{
    const mode_t saved = umask(027);
    WriteZip(Archive(), {{"bin/StartOrvane.exe", "#!/bin/sh\n", kUtf8Flag, kMadeOnUnix, (0100755u << 16)},
                         {"readonly.txt", "r", kUtf8Flag, kMadeOnUnix, (0100444u << 16)},
                         {"everyone.txt", "w", kUtf8Flag, kMadeOnUnix, (0100777u << 16)},
                         {"setuid", "s", kUtf8Flag, kMadeOnUnix, (0104755u << 16)},
                         {"unix-without-bits.txt", "u", kUtf8Flag, kMadeOnUnix, 0},
                         {"dos.txt", "d", kUtf8Flag, 20, (0100755u << 16) | 0x20},
                         // Made on Windows: no bits recorded, yet the start program must run.
                         {"win/StartOrvane.exe", "#!/bin/sh\n", kUtf8Flag, 20, 0x20}});
    UnzipRun run(Archive(), Target());
    run();
    umask(saved);

    auto mode = [&](const char* name) {
        struct stat st;
        EXPECT_EQ(stat((m_dir / ("game/" + std::string(name))).c_str(), &st), 0) << name;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode("bin/StartOrvane.exe"), 0750u);
    EXPECT_EQ(mode("readonly.txt"), 0440u);
    EXPECT_EQ(mode("everyone.txt"), 0750u);
    EXPECT_EQ(mode("setuid"), 0750u);  // special bits are not taken from an archive
    EXPECT_EQ(mode("unix-without-bits.txt"), 0640u);
    EXPECT_EQ(mode("dos.txt"), 0640u);
    EXPECT_EQ(mode("win/StartOrvane.exe"), 0750u);
    EXPECT_EQ(mode("win"), 0750u);  // folders the run creates
}
#endif

// A name the disk cannot store ends the run with its own code, and the
// window learns which entry it was; what was there stays.
TEST_F(UnzipWorkerTest, NamesTheSystemCannotStoreAreNamed)
{
    const std::string longName = std::string(300, 'f') + ".txt";
    const std::string longFolder = std::string(300, 'd') + "/a.txt";
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string refused;
    } cases[] = {
        {"file name too long", {{"a.txt", "a"}, {longName, "x"}}, longName},
        {"folder name too long", {{"a.txt", "a"}, {longFolder, "x"}}, longFolder},
        {"folder entry too long",
         {{"a.txt", "a"}, {std::string(300, 'e') + "/", ""}},
         std::string(300, 'e') + "/"},
#ifdef _WIN32
        {"a character Windows does not allow", {{"a.txt", "a"}, {"data/what?.txt", "x"}}, "data/what?.txt"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dir / "game");
        Seed({{"mine.txt", "player's"}});
        std::vector<Entry> entries = c.entries;
        entries.push_back({"StartOrvane.exe", "x"});
        WriteZip(Archive(), entries);
        UnzipRun run(Archive(), Target());
        run();
        ASSERT_FALSE(run.messages.empty());
        EXPECT_EQ(run.messages.back(), Error(UnzipEntryNameRefused));
        EXPECT_EQ(run.state->GetFailedEntry(), c.refused);
        EXPECT_FALSE(run.state->finished);
        EXPECT_EQ(Extracted(), (std::vector<std::string>{"a.txt", "mine.txt"}));
    }
}

TEST_F(UnzipWorkerTest, LongNamesAreExtractedUnderTheirFullName)
{
    std::string dir = std::string(200, 'd') + "/";
    std::string name = dir + std::string(200, 'f') + ".txt";
    WriteZip(Archive(), {{dir, ""}, {name, "long"}, {"StartOrvane.exe", "x"}});
    UnzipRun run(Archive(), Target());
    run();

    EXPECT_EQ(ReadFile(Target() + name), "long");
    EXPECT_EQ(Extracted().size(), 3u);
    EXPECT_TRUE(run.state->finished);
}

// A disk that fills up during the extraction (the free-space check passed:
// another program wrote meanwhile). Where this process may mount (root), a
// tmpfs of 1 MiB; else a file-size limit of 64 KiB, whose short writes fail
// the same way. The Windows build takes the 1 MiB drive of
// tests/support/wine-drives.sh.
TEST_F(UnzipWorkerTest, AFullDiskIsNamedAndLosesNothing)
{
    std::string target = Target();
#ifdef _WIN32
    const char* drive = getenv("ORVANE_TEST_FULL_DRIVE");
    const char* note = getenv("ORVANE_TEST_DRIVES_NOTE");
    if (!drive || !*drive)
        GTEST_SKIP() << (note && *note
                             ? note
                             : "needs a 1 MiB drive: runs as wine_drives_extract_to_full_disk through "
                               "tests/support/wine-drives.sh");
    const fs::path folder = fs::path(drive) / m_dir.path().filename();
    fs::create_directories(folder);
    target = folder.string() + "\\";
    struct Cleanup {
        fs::path folder;
        ~Cleanup()
        {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{folder};
#else
    const std::string game = (m_dir.path() / "game").string();
    const bool mounted = mount("tmpfs", game.c_str(), "tmpfs", 0, "size=1m") == 0;
    struct Cleanup {
        std::string game;
        bool mounted;
        ~Cleanup()
        {
            if (mounted)
                umount2(game.c_str(), MNT_DETACH);
        }
    } cleanup{game, mounted};
#endif
    WriteFile(target + "a.bin", "player's file");
    WriteZip(Archive(), {{"a.bin", Pattern(2 << 20, 2)}, {"StartOrvane.exe", "x"}});
    UnzipRun run(Archive(), target);
    run.state->freeSpace = [](const char*, uint64_t* bytes) {
        *bytes = uint64_t(1) << 30;
        return true;
    };
#ifdef _WIN32
    run();
#else
    if (mounted) {
        run();
    } else {
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 65536)
            GTEST_SKIP() << "no tmpfs could be mounted and the file size limit is too low to run";
        auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved;
        limited.rlim_cur = 65536;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        run();
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
    }
#endif

    ASSERT_FALSE(run.messages.empty());
#ifdef _WIN32
    const bool full = true;
#else
    const bool full = mounted;  // a file-size limit is no full disk
#endif
    EXPECT_EQ(run.messages.back(), Error(full ? UnzipDiskFull : UnzipWriteFailed));
    EXPECT_EQ(run.state->GetFailedEntry(), "a.bin");
    EXPECT_FALSE(run.state->finished);
    EXPECT_EQ(run.state->GetStartProgramPath(), "");
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(fs::u8path(target)))
        left.push_back(item.path().filename().u8string());
    EXPECT_EQ(left, std::vector<std::string>{"a.bin"}) << "a temporary file outlived the failure";
    EXPECT_EQ(ReadFile(target + "a.bin"), "player's file");
}

TEST_F(UnzipWorkerTest, ClearingKeepRunningStopsAfterTheChunkInHand)
{
    for (const bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "sizes in zip64 fields" : "sizes in the records");
        fs::remove_all(m_dir / "game");
        Seed({{"a.bin", "player's file"}});
        const std::vector<Entry> entries{
            {"a.bin", Pattern(3 * kUnzipBufferSize, 3)}, {"b.txt", "b"}, {"StartOrvane.exe", "x"}};
        if (zip64)
            WriteZip64(Archive(), entries);
        else
            WriteZip(Archive(), entries);
        UnzipRun run(Archive(), Target());
        run.state->notifyPost = [&run](uintptr_t wParam, intptr_t lParam) {
            run.messages.emplace_back(wParam, lParam);
            run.state->keepRunning = false;  // the window goes away after the first report
        };
        run();

        EXPECT_EQ(run.messages, std::vector<Message>{kProgress});
        // The entry in hand is dropped whole: the file already there stays as it was.
        EXPECT_EQ(ReadFile(Target() + "a.bin"), "player's file");
        EXPECT_EQ(Extracted(), std::vector<std::string>{"a.bin"});
        EXPECT_FALSE(run.state->finished);
    }
}

// A run killed half way through an entry leaves its temporary file; the next
// run removes those of its own naming from the folders it extracts into, and
// nothing else.
TEST_F(UnzipWorkerTest, LeftoverTemporariesOfAKilledRunAreRemoved)
{
    Seed({{".orvane-4242-0.part", Pattern(100000, 1)},
          {"Orvane/bin/.orvane-4242-7.part", "half a program"},
          {"untouched/.orvane-4242-1.part", "not a folder of the archive"},
          {".orvane-x-1.part", "player's"},
          {".orvane-4242-1.part.bak", "player's"},
          {"orvane-4242-1.part", "player's"},
          {"my.part", "player's"}});
    fs::create_directories(m_dir / "game/.orvane-4242-2.part");  // a folder of that name stays
    WriteZip(Archive(), {{"a.txt", "a"}, {"Orvane/bin/StartOrvane.exe", "#!/bin/sh\n"}});
    UnzipRun run(Archive(), Target());
    run();

    EXPECT_TRUE(run.state->finished);
    EXPECT_EQ(Extracted(), (std::vector<std::string>{
                               ".orvane-4242-1.part.bak", ".orvane-4242-2.part", ".orvane-x-1.part", "Orvane",
                               "Orvane/bin", "Orvane/bin/StartOrvane.exe", "a.txt", "my.part",
                               "orvane-4242-1.part", "untouched", "untouched/.orvane-4242-1.part"}));
}

#ifndef _WIN32
// The archive's folder swapped for a link to another folder and back while
// its files are extracted: whichever operation meets the link, nothing in
// that folder is created or removed (its files bear the archive's names, and
// that of another run's leftover temporary).
TEST_F(UnzipWorkerTest, AFolderSwappedForALinkLeavesTheOtherFolderAlone)
{
    std::vector<Entry> entries = {{"Orvane/bin/", ""}};
    const fs::path outside = m_dir.path() / "outside";
    fs::create_directories(outside);
    for (int i = 0; i < 60; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dll";
        entries.push_back({"Orvane/bin/" + name, Pattern(2000, static_cast<unsigned>(i))});
        WriteFile(outside / name, "not the game's");
    }
    entries.push_back({"Orvane/bin/StartOrvane.exe", "#!/bin/sh\n"});
    WriteFile(outside / ".orvane-4242-1.part", "not the game's");
    WriteZip(Archive(), entries);
    const std::map<std::string, std::string> before = FolderContents(outside);

    for (int run = 0; run < 50; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fs::remove_all(m_dir / "game");
        fs::create_directories(m_dir.path() / "game" / "Orvane" / "bin");
        UnzipRun extract(Archive(), Target());
        {
            FolderSwap swap(m_dir.path() / "game" / "Orvane" / "bin", outside);
            extract();
        }
        ASSERT_EQ(FolderContents(outside), before);
    }
}
#endif

TEST_F(UnzipWorkerTest, ProgressIsPostedOnlyWhileTheWindowExistsButErrorsAlways)
{
    Seed({{"missing", "a file where the archive wants a folder"}});
    WriteZip(Archive(), {{"a.txt", "a"}, {"missing/b.txt", "b"}});
    UnzipRun run(Archive(), Target());
    run.state->notifyIsWindow = [] { return false; };
    run();
    EXPECT_EQ(run.messages, std::vector<Message>{Error(UnzipPathInTheWay)});
}

TEST_F(UnzipWorkerTest, RunsOnItsOwnThread)
{
    WriteZip(Archive(), {{"Orvane/", ""}, {"Orvane/StartOrvane.exe", Pattern(1500000, 4)}});
    auto state = std::make_shared<UnzipState>();
    state->archivePath = Archive();
    state->targetDir = Target();
    std::mutex lock;
    std::vector<Message> messages;
    state->notifyIsWindow = [] { return true; };
    state->notifyPost = [&](uintptr_t wParam, intptr_t lParam) {
        std::lock_guard<std::mutex> guard(lock);
        messages.emplace_back(wParam, lParam);
    };
    StartUnzipThread(state);
    ASSERT_TRUE(WaitUntil([&] { return state->finished.load(); }));
    // The final report is posted right after the flag is set.
    WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return messages.size() == 3;
    });
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(messages, std::vector<Message>(3, kProgress));
    EXPECT_EQ(state->TakeStartProgramPath(), StartProgramPath(Target() + "Orvane/StartOrvane.exe"));
    EXPECT_EQ(state->GetStartProgramPath(), "");
}

#ifndef _WIN32
// Reserved blocks and stat -f are Linux's; the Windows count has its test in tests/platform.
TEST(GetUserFreeBytes, LeavesOutTheBlocksReservedForRoot)
{
    // df's "available" column counts the same blocks.
    const auto available = [] {
        FILE* df = popen("stat -f -c '%a %S' /", "r");
        unsigned long long blocks = 0, blockSize = 0;
        if (df) {
            if (fscanf(df, "%llu %llu", &blocks, &blockSize) != 2)
                blocks = blockSize = 0;
            pclose(df);
        }
        return static_cast<double>(blocks * blockSize);
    };
    // The disk is shared with other work, which may write gigabytes meanwhile:
    // the answer must lie between two readings of df taken around it that
    // agree with each other.
    const double slack = 64.0 * 1024 * 1024;
    bool bracketed = false;
    for (int attempt = 0; attempt < 20 && !bracketed; ++attempt) {
        const double before = available();
        uint64_t free = 0;
        ASSERT_TRUE(GetUserFreeBytes("/", &free));
        const double after = available();
        ASSERT_GT(before, 0.0);
        if (std::abs(before - after) > slack)
            continue;
        EXPECT_GE(static_cast<double>(free), std::min(before, after) - slack);
        EXPECT_LE(static_cast<double>(free), std::max(before, after) + slack);
        bracketed = true;
    }
    EXPECT_TRUE(bracketed) << "the disk's free space never held still";
    uint64_t free = 0;
    EXPECT_FALSE(GetUserFreeBytes("/nonexistent/folder", &free));
}
#endif

#ifndef _WIN32
// Windows files have no execute permission.
TEST(OpenProgram, AFileWithoutExecutePermissionIsNotStarted)
{
    TempDir dir;
    const std::string program = dir / "StartOrvane.exe";
    std::ofstream(program) << "#!/bin/sh\ntouch '" << (dir / "ran") << "'\n";
    chmod(program.c_str(), 0644);
    EXPECT_EQ(OpenProgram(program, "StartOrvane.exe", dir.path().string()), 5);          // access denied
    EXPECT_EQ(OpenProgram(dir / "missing.exe", "missing.exe", dir.path().string()), 2);  // not found
    chmod(program.c_str(), 0755);
    EXPECT_GT(OpenProgram(program, "StartOrvane.exe", dir.path().string()), 32);
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(dir / "ran"); }, std::chrono::seconds(10)));
}
#endif

#ifdef _WIN32
TEST(OpenProgram, StartsAProgramInItsFolderAndReportsAMissingOne)
{
    TempDir dir;
    const char* shell = std::getenv("ComSpec");  // the command interpreter
    ASSERT_NE(shell, nullptr);
    EXPECT_GT(OpenProgram(shell, "/c type nul > ran", dir.path().string()), 32);
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(dir / "ran"); }, std::chrono::seconds(20)));
    EXPECT_EQ(OpenProgram(dir / "missing.exe", "missing.exe", dir.path().string()), 2);  // not found
}
#endif

TEST(UnzipTexts, ErrorAndProgress)
{
    // Each cause has its words and the failed place (the entry's name, or
    // the path a write failed at); each question offers the way on that can
    // work: the space and the writes are put right and extracted again here,
    // a damaged archive is downloaded again, a refused name needs another folder.
    struct ErrorCase {
        int code;
        std::string text, question;
    } errors[] = {
        {UnzipWriteFailed, "解压出现异常，无法写入安装目录中的“data/a:b.txt”(3)",
         "解压出现异常，无法写入安装目录中的“data/a:b.txt”(3)\n处理好后，是否重新解压?"},
        {UnzipNotEnoughSpace, "磁盘空间不足，无法解压(5)",
         "磁盘空间不足，无法解压(5)\n腾出空间后，是否重新解压?"},
        {UnzipPathInTheWay, "安装目录中的“data/a:b.txt”挡住了游戏文件，请移走或删除它(8)",
         "安装目录中的“data/a:b.txt”挡住了游戏文件，请移走或删除它(8)\n处理好后，是否重新解压?"},
        {UnzipNoPermission, "没有写入安装目录中“data/a:b.txt”的权限，请检查权限(9)",
         "没有写入安装目录中“data/a:b.txt”的权限，请检查权限(9)\n处理好后，是否重新解压?"},
        {UnzipDiskFull, "写入安装目录中的“data/a:b.txt”时磁盘已满，请腾出空间(10)",
         "写入安装目录中的“data/a:b.txt”时磁盘已满，请腾出空间(10)\n腾出空间后，是否重新解压?"},
        {UnzipOpenArchiveFailed, "安装包已损坏，无法解压(0)",
         "安装包已损坏，无法解压(0)\n是否删除损坏的安装包并重新下载?"},
        {UnzipEntryInfoFailed, "安装包已损坏，无法解压(1)",
         "安装包已损坏，无法解压(1)\n是否删除损坏的安装包并重新下载?"},
        {UnzipOpenEntryFailed, "安装包已损坏，无法解压(2)",
         "安装包已损坏，无法解压(2)\n是否删除损坏的安装包并重新下载?"},
        {UnzipFirstEntryFailed, "安装包已损坏，无法解压(4)",
         "安装包已损坏，无法解压(4)\n是否删除损坏的安装包并重新下载?"},
        {UnzipEntryDataBroken, "安装包已损坏，无法解压(6)",
         "安装包已损坏，无法解压(6)\n是否删除损坏的安装包并重新下载?"},
        {UnzipEntryNameRefused, "无法创建“data/a:b.txt”，文件名过长或含有此磁盘不允许的字符(7)",
         "无法创建“data/a:b.txt”，文件名过长或含有此磁盘不允许的字符(7)\n是否换一个安装目录?"},
    };
    // A very long name keeps its ends, whole characters only.
    EXPECT_EQ(UnzipErrorText(UnzipEntryNameRefused, std::string(300, 'n') + ".txt"),
              "无法创建“nnnnnnnnnn…nnnnnn.txt”，文件名过长或含有此磁盘不允许的字符(7)");
    EXPECT_EQ(UnzipErrorText(UnzipEntryNameRefused, "目录/" + std::string(40, 'x') + "文件名.txt"),
              "无法创建“目录/xxxxxxx…xxx文件名.txt”，文件名过长或含有此磁盘不允许的字符(7)");
    for (const ErrorCase& c : errors) {
        EXPECT_EQ(UnzipErrorText(c.code, "data/a:b.txt"), c.text);
        EXPECT_EQ(UnzipErrorQuestion(c.code, "data/a:b.txt"), c.question);
    }
    // Nothing known of the place: the folder itself could not be written.
    EXPECT_EQ(UnzipErrorText(UnzipWriteFailed), "解压出现异常，无法写入安装目录(3)");
    struct Case {
        uint64_t done, total;
        const char* text;
        int bar;
    } cases[] = {
        {0, 100, "正在解压缩：0.0%", 0},
        {9995, 10000, "正在解压缩：99.9%", 99},
        {1, 3, "正在解压缩：33.3%", 33},
        {1048576, 3145728, "正在解压缩：33.3%", 33},
    };
    for (const Case& c : cases) {
        int bar = -1;
        EXPECT_EQ(UnzipProgressText(c.done, c.total, &bar), c.text);
        EXPECT_EQ(bar, c.bar);
    }
}

}  // namespace
