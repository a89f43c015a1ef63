// The extraction worker against real archives written with minizip's zip writer.
#include "UnzipWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include <minizip/zip.h>

#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// Writes small archives with chosen names, flags and attributes into a temporary folder, extracts
// them and checks the files on disk, the recorded messages and the shared state. UnzipRun calls
// the worker function directly, so everything has happened once it returns. One test starts the
// real thread instead and has to lock its message list and wait for the end. Further tests cover
// the directory helper and the texts shown to the player.
constexpr uLong kMadeOnUnix = (3u << 8) | 20;
// Bit 11 of a zip entry's general purpose flag says the name is UTF-8. Entries without it are
// expected to be read as GBK.
constexpr uLong kUtf8Flag = 1u << 11;

struct Entry {
    std::string name;
    std::string data;
    uLong flag = kUtf8Flag;
    // The high byte names the system that made the entry: 20 leaves it 0 for MS-DOS, kMadeOnUnix
    // puts 3 there. Only with 3 are the upper 16 bits of externalAttr expected to count as a Unix
    // mode.
    uLong versionMadeBy = 20;  // made on MS-DOS/Windows
    uLong externalAttr = 0;
};

// A name ending in a slash, with no data, makes a directory entry. The ASSERT macros need a void
// function and leave only this one, so a calling test still goes on after a failure here.
void WriteZip(const std::string& path, const std::vector<Entry>& entries, bool zip64 = false)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const Entry& entry : entries) {
        zip_fileinfo info = {};
        info.external_fa = entry.externalAttr;
        // Negative window bits ask for raw deflate data without a zlib header, the form a zip
        // entry holds.
        ASSERT_EQ(zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                          Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                          nullptr, 0, entry.versionMadeBy, entry.flag, zip64 ? 1 : 0),
                  ZIP_OK);
        if (!entry.data.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())), ZIP_OK);
        }
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    // Closing writes the central directory, without which a reader cannot list the entries.
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// A file that cannot be opened reads as "", so comparing with non-empty content also proves that
// the file exists.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Repeatable pseudo-random bytes: the same size and seed give the same data, so a lost, repeated
// or misplaced chunk shows in a comparison. The unsigned arithmetic is meant to wrap, and the top
// byte is taken because the low bits of such a generator repeat after short periods.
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

using Message = std::pair<uintptr_t, intptr_t>;
// Chunk reports and the final report look the same, so tests tell them apart by count and by the
// finished flag.
const Message kProgress{0, 0};

Message Error(int code) { return {kUnzipErrorWParam, code}; }

// One extraction run on the test's thread; the messages the window would get are recorded.
struct UnzipRun {
    std::shared_ptr<UnzipState> state = std::make_shared<UnzipState>();
    std::vector<Message> messages;

    // The recording callback holds this object's address, so a run must stay where it was
    // constructed. Tests may replace either callback before they start the run.
    UnzipRun(const std::string& archive, const std::string& target)
    {
        state->archivePath = archive;
        state->targetDir = target;
        state->notifyIsWindow = [] { return true; };
        state->notifyPost = [this](uintptr_t wParam, intptr_t lParam) { messages.emplace_back(wParam, lParam); };
    }
    void operator()() { UnzipThread(state); }
};

class UnzipWorkerTest : public ::testing::Test {
protected:
    std::string Archive() const { return m_dir / "package.zip"; }
    // The trailing slash matters: tests append entry names directly to this string to get the
    // expected paths.
    std::string Target() const { return m_dir / "game/"; }
    void SetUp() override { fs::create_directory(m_dir / "game"); }

    // Every file and directory under the install directory, relative, sorted.
    std::vector<std::string> Extracted() const
    {
        std::vector<std::string> names;
        for (const auto& item : fs::recursive_directory_iterator(m_dir.path() / "game"))
            names.push_back(fs::relative(item.path(), m_dir.path() / "game").string());
        // Directory iteration has no fixed order. Sorting goes by bytes, so expected lists must be
        // written in that order too.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir m_dir;
};

TEST_F(UnzipWorkerTest, ExtractsNestedTreeAndSignalsAfterTheLastEntry)
{
    for (bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "zip64" : "zip32");
        // An empty folder for each pass, so the zip64 pass cannot succeed on files the first one
        // left.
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
        // The 10 bytes are the script "#!/bin/sh\n"; directories and zero.txt add nothing.
        EXPECT_EQ(run.state->totalBytes, big.size() + 10);
        EXPECT_EQ(run.state->doneBytes, run.state->totalBytes.load());
        EXPECT_TRUE(run.state->finished);
        EXPECT_EQ(run.state->GetStartProgramPath(), Target() + "Orvane/bin/StartOrvane.exe");
        // One report per chunk (three for big.pak, one for the program) and the final one.
        EXPECT_EQ(run.messages, std::vector<Message>(5, kProgress));
    }
}

TEST_F(UnzipWorkerTest, FileWithoutItsDirectoryIsErrorThreeAndStopsTheRun)
{
    // There is no entry for "Orvane/", and the worker does not make a file's parent by itself. The
    // third entry could be extracted and is there to show that the run ended at the second.
    WriteZip(Archive(), {{"a.txt", "first"}, {"Orvane/b.txt", "second"}, {"c.txt", "third"}});
    UnzipRun run(Archive(), Target());
    run();

    EXPECT_EQ(run.messages, (std::vector<Message>{kProgress, Error(UnzipWriteFailed)}));
    EXPECT_FALSE(run.state->finished);
    EXPECT_EQ(Extracted(), std::vector<std::string>{"a.txt"});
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
        // Removing a file that does not exist is no error, so this also works for the first case.
        fs::remove(Archive());
        if (c.present)
            std::ofstream(Archive(), std::ios::binary) << c.content;
        UnzipRun run(Archive(), Target());
        run();
        EXPECT_EQ(run.messages, std::vector<Message>{Error(c.code)});
        EXPECT_FALSE(run.state->finished);
    }
}

// The table fixes the matching rule: the end of the whole name is compared, with case, so
// OldStartOrvane.exe counts and StartOrvane.exe.bak does not. Of several matches the last one in
// the archive wins.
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
            // Files need their directory listed first: "bin/StartOrvane.exe" has its slash at 3,
            // so "bin/" goes in ahead of it. For "StartOrvane.exe/readme.txt" this makes a
            // directory with the program's name, which must not be taken for the program.
            size_t slash = file.rfind('/');
            if (slash != std::string::npos)
                entries.push_back({file.substr(0, slash + 1), ""});
            entries.push_back({file, "x"});
        }
        WriteZip(Archive(), entries);
        UnzipRun run(Archive(), Target());
        run();
        EXPECT_TRUE(run.state->finished);
        EXPECT_EQ(run.state->GetStartProgramPath(), c.expected.empty() ? "" : Target() + c.expected);
    }
}

TEST_F(UnzipWorkerTest, NamesThatLeaveTheInstallDirectoryAreNeverExtracted)
{
    TempDir outside;
    // Three traps inside the install directory: a link to an outside directory, a link to a file
    // that does not exist yet, and one to an existing file. Writing through them would add a file
    // outside, create victim.txt or overwrite kept.txt.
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
    // The parent of game/ is m_dir, so the names with "..", written with either slash or nested
    // behind "sub/", would have landed here.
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

// Without data there are no chunk reports, so the single message is the final one, and a start
// program of zero bytes is still found.
TEST_F(UnzipWorkerTest, ArchiveOfEmptyEntriesStillSignalsTheEnd)
{
    WriteZip(Archive(), {{"Orvane/", ""}, {"Orvane/empty.txt", ""}, {"Orvane/StartOrvane.exe", ""}});
    UnzipRun run(Archive(), Target());
    run();

    EXPECT_EQ(run.messages, std::vector<Message>{kProgress});
    EXPECT_TRUE(run.state->finished);
    EXPECT_EQ(run.state->totalBytes, 0u);
    EXPECT_EQ(run.state->GetStartProgramPath(), Target() + "Orvane/StartOrvane.exe");
}

TEST_F(UnzipWorkerTest, NamesWithoutTheUtf8FlagAreGbk)
{
    // "乗" is 0x81 0x5C in GBK: its second byte must not be taken for a backslash.
    std::string gbkDir = "\xD3\xCE\xCF\xB7/";            // 游戏/
    std::string gbkFile = gbkDir + "\x81\x5C.txt";      // 游戏/乗.txt
    // The backslash name comes last because it ends the run: the backslash counts as a separator,
    // even in a UTF-8 name.
    WriteZip(Archive(), {{gbkDir, "", 0},
                         {gbkFile, "gbk", 0},
                         {"数据/", "", kUtf8Flag},
                         {"数据/说明.txt", "utf8", kUtf8Flag},
                         {"win\\path.txt", "backslash", kUtf8Flag}});
    UnzipRun run(Archive(), Target());
    run();

    EXPECT_EQ(ReadFile(m_dir / "game/游戏/乗.txt"), "gbk");
    EXPECT_EQ(ReadFile(m_dir / "game/数据/说明.txt"), "utf8");
    EXPECT_EQ(Extracted(), (std::vector<std::string>{"数据", "数据/说明.txt", "游戏", "游戏/乗.txt"}));
    EXPECT_EQ(run.messages.back(), Error(UnzipWriteFailed));  // "win/" was never listed as a directory
}

TEST_F(UnzipWorkerTest, UnixPermissionBitsAreApplied)
{
    // The umask can only be read by setting it, so it is put back at once.
    mode_t mask = umask(022);
    umask(mask);
    // The Unix mode sits in the upper 16 bits, file type included. The last entry carries the same
    // 0755 but claims MS-DOS, so its mode must be ignored.
    WriteZip(Archive(), {{"StartOrvane.exe", "#!/bin/sh\n", kUtf8Flag, kMadeOnUnix, (0100755u << 16)},
                         {"readonly.txt", "r", kUtf8Flag, kMadeOnUnix, (0100444u << 16)},
                         {"setuid", "s", kUtf8Flag, kMadeOnUnix, (0104755u << 16)},
                         {"dos.txt", "d", kUtf8Flag, 20, (0100755u << 16) | 0x20}});
    UnzipRun run(Archive(), Target());
    run();

    auto mode = [&](const char* name) {
        struct stat st;
        EXPECT_EQ(stat((m_dir / ("game/" + std::string(name))).c_str(), &st), 0);
        // The mask keeps the setuid, setgid and sticky bits; with 0777 a setuid bit taken over
        // from the archive would go unnoticed.
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode("StartOrvane.exe"), 0755u);
    EXPECT_EQ(mode("readonly.txt"), 0444u);
    EXPECT_EQ(mode("setuid"), 0755u);  // special bits are not taken from an archive
    // This file gets the default mode of a new file, for example 0644 under a umask of 022.
    EXPECT_EQ(mode("dos.txt"), 0666u & ~mask);
}

TEST_F(UnzipWorkerTest, LongNamesAreExtractedUnderTheirFullName)
{
    // Each part stays below the usual 255-byte limit for one path component, while the whole name
    // has 201 + 204 = 405 bytes, more than a 256-byte name buffer could hold.
    std::string dir = std::string(200, 'd') + "/";
    std::string name = dir + std::string(200, 'f') + ".txt";
    WriteZip(Archive(), {{dir, ""}, {name, "long"}, {"StartOrvane.exe", "x"}});
    UnzipRun run(Archive(), Target());
    run();

    EXPECT_EQ(ReadFile(Target() + name), "long");
    EXPECT_EQ(Extracted().size(), 3u);
    EXPECT_TRUE(run.state->finished);
}

TEST_F(UnzipWorkerTest, ShortWriteIsErrorThree)
{
    // A file-size limit stands in for a full disk: writes past it fail with EFBIG.
    WriteZip(Archive(), {{"a.bin", Pattern(300000, 2)}, {"StartOrvane.exe", "x"}});
    UnzipRun run(Archive(), Target());
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The soft limit cannot be set above the hard one, so a lower hard limit rules the test out.
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 65536)
        GTEST_SKIP() << "file size limit too low to run";
    // By default SIGXFSZ ends the process; ignored, it lets the write return an error the worker
    // can report.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered, since a process without privileges could not raise the hard
    // one again.
    limited.rlim_cur = 65536;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    run();
    // The limit holds for the whole process, so it is lifted before the checks below can write any
    // output.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    // No progress comes first, because the failing write belongs to the first chunk of a.bin.
    EXPECT_EQ(run.messages, std::vector<Message>{Error(UnzipWriteFailed)});
    EXPECT_FALSE(run.state->finished);
    EXPECT_EQ(run.state->GetStartProgramPath(), "");
    EXPECT_FALSE(fs::exists(m_dir / "game/StartOrvane.exe"));
}

TEST_F(UnzipWorkerTest, ClearingKeepRunningStopsAfterTheChunkInHand)
{
    WriteZip(Archive(), {{"a.bin", Pattern(3 * kUnzipBufferSize, 3)}, {"b.txt", "b"}, {"StartOrvane.exe", "x"}});
    UnzipRun run(Archive(), Target());
    // The flag is cleared inside the report, on the thread doing the extraction, so the stopping
    // point is exact: one chunk written, two left. The partial file stays on disk.
    run.state->notifyPost = [&run](uintptr_t wParam, intptr_t lParam) {
        run.messages.emplace_back(wParam, lParam);
        run.state->keepRunning = false;  // the window goes away after the first report
    };
    run();

    EXPECT_EQ(run.messages, std::vector<Message>{kProgress});
    EXPECT_EQ(fs::file_size(m_dir / "game/a.bin"), kUnzipBufferSize);
    EXPECT_EQ(Extracted(), std::vector<std::string>{"a.bin"});
    EXPECT_FALSE(run.state->finished);
}

TEST_F(UnzipWorkerTest, ProgressIsPostedOnlyWhileTheWindowExistsButErrorsAlways)
{
    // The first entry would give a progress report and the second fails for lack of its directory,
    // so one run shows both kinds of message.
    WriteZip(Archive(), {{"a.txt", "a"}, {"missing/b.txt", "b"}});
    UnzipRun run(Archive(), Target());
    run.state->notifyIsWindow = [] { return false; };
    run();
    EXPECT_EQ(run.messages, std::vector<Message>{Error(UnzipWriteFailed)});
}

TEST_F(UnzipWorkerTest, RunsOnItsOwnThread)
{
    WriteZip(Archive(), {{"Orvane/", ""}, {"Orvane/StartOrvane.exe", Pattern(1500000, 4)}});
    auto state = std::make_shared<UnzipState>();
    state->archivePath = Archive();
    state->targetDir = Target();
    // The worker's thread appends to the list while this one reads it, so both sides take the
    // lock.
    std::mutex lock;
    std::vector<Message> messages;
    state->notifyIsWindow = [] { return true; };
    state->notifyPost = [&](uintptr_t wParam, intptr_t lParam) {
        std::lock_guard<std::mutex> guard(lock);
        messages.emplace_back(wParam, lParam);
    };
    StartUnzipThread(state);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!state->finished && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(state->finished);
    // The final report is posted right after the flag is set.
    while (std::chrono::steady_clock::now() < deadline) {
        // The lock is released at the end of each turn, which lets the worker post its last
        // message.
        std::lock_guard<std::mutex> guard(lock);
        if (messages.size() == 3)
            break;
    }
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(messages, std::vector<Message>(3, kProgress));
    // Taking the path also clears it, so it is handed out once and the next read is empty.
    EXPECT_EQ(state->TakeStartProgramPath(), Target() + "Orvane/StartOrvane.exe");
    EXPECT_EQ(state->GetStartProgramPath(), "");
}

TEST(MakeDirectoryPath, CreatesEveryLevel)
{
    TempDir dir;
    // Null and empty paths return 0 instead of failing harder.
    EXPECT_EQ(MakeDirectoryPath(nullptr), 0);
    EXPECT_EQ(MakeDirectoryPath(""), 0);
    EXPECT_EQ(MakeDirectoryPath((dir / "a/b/c/").c_str()), 1);
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_EQ(MakeDirectoryPath((dir / "a/b/c").c_str()), 1);  // exists already
    // A bare drive name counts as success, but no directory called "C:" may appear in the working
    // directory.
    EXPECT_EQ(MakeDirectoryPath("C:"), 1);
    EXPECT_FALSE(fs::exists("C:"));
}

TEST(UnzipTexts, ErrorAndProgress)
{
    EXPECT_EQ(UnzipErrorText(3), "解压出现异常（可能是你的磁盘空间不足），请调整后重新开启下载器(3)");
    // Percentages are cut off, not rounded: 9995 of 10000 is 99.95, shown as 99.9 with the bar at
    // 99, so 100 does not appear before the end.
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
        // No case expects -1, so a bar value that was never written fails the check.
        int bar = -1;
        EXPECT_EQ(UnzipProgressText(c.done, c.total, &bar), c.text);
        EXPECT_EQ(bar, c.bar);
    }
}

}  // namespace
