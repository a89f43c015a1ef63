// Whole downloads against mirrors that misbehave the way real servers, proxies
// and CDNs do. Every row ends in what a user sees: the exact file with a
// Completed report, or no Completed and a report whose text names the reason;
// within a bound that only catches a hang; and no file touched beside the
// target except the download's own (T, T.at, T.at.cfg2, T.at.validator).
#include "DownloadEngine.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "DataFile.h"
#include "EngineSettings.h"
#include "EngineStats.h"
#include "EngineDefaults.h"
#include "EngineReports.h"
#include "Files.h"
#include "FreePort.h"
#ifdef _WIN32
#include <windows.h>
#else
#include "Process.h"
#endif
#include "TempDir.h"
#include "TestMirror.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSeed = 21;
constexpr uint32_t kNewSeed = 22;
constexpr int64_t kMiB = 1024 * 1024;
// Bound of one download: far above any healthy run, only a hang exceeds it.
constexpr std::chrono::seconds kBound{45};

// A file's kind and bytes, to prove files outside the download untouched.
std::string Fingerprint(const fs::path& path)
{
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::exists(status))
        return "missing";
    if (fs::is_symlink(status))
        return "link:" + fs::read_symlink(path).string();
    if (fs::is_directory(status))
        return "dir";
    std::string bytes = ReadFile(path.string());
    return "file of " + std::to_string(bytes.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string>()(bytes));
}

std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        files[fs::relative(it->path(), root).generic_string()] = Fingerprint(it->path());
    return files;
}

// The resume record's binary layout, written by hand so that a row can hand
// the engine a record no engine would write.
void PutBlock(std::string& out, int64_t a, int64_t b, const std::string& text, bool header, uint32_t count)
{
    std::string block(288, '\0');
    int32_t size = 288;
    memcpy(&block[0], &size, 4);
    if (header) {
        memcpy(&block[4], &count, 4);
        memcpy(&block[8], &a, 8);
        memcpy(&block[16], &b, 8);
    } else {
        memcpy(&block[8], &a, 8);
        memcpy(&block[16], &b, 8);
    }
    memcpy(&block[24], text.data(), std::min<size_t>(text.size(), 259));
    out += block;
}

// `downloaded` -1: the total the entries make.
void WriteRecord(const std::string& target, int64_t total,
                 const std::vector<std::pair<int64_t, int64_t>>& entries, const std::string& url,
                 int64_t downloaded = -1)
{
    std::string out;
    int64_t left = 0;
    for (auto& e : entries)
        left += std::max<int64_t>(0, e.second - e.first + 1);
    PutBlock(out, downloaded >= 0 ? downloaded : total - left, total, target, true,
             static_cast<uint32_t>(entries.size()));
    for (auto& e : entries)
        PutBlock(out, e.first, e.second, url, false, 0);
    WriteFile(target + ".at.cfg2", out);
}

// Runs orvane-fetch with the arguments; returns its exit status and standard error.
struct FetchResult {
    int exitCode = -1;
    std::string err;
    std::string out;
    std::string LastErrLine() const
    {
        std::string text = err;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        size_t nl = text.rfind('\n');
        return nl == std::string::npos ? text : text.substr(nl + 1);
    }
};

#ifndef _WIN32
// stdoutMode: "file" keeps standard output, "closed" gives a pipe whose
// reader is gone (as `| head -1` leaves it).
FetchResult RunFetch(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& stdoutMode = "file")
{
    // Each run's output files are its own: tests run side by side.
    TempDir outputs;
    const std::string errPath = (outputs.path() / "stderr.txt").string();
    const std::string outPath = (outputs.path() / "stdout.txt").string();
    int pipeEnds[2] = {-1, -1};
    if (stdoutMode == "closed" && pipe(pipeEnds) == 0)
        close(pipeEnds[0]);
    // Everything the child needs is prepared before fork: other threads of
    // this process (the mirror's) may hold the allocator's lock at that instant.
    std::vector<char*> argv{const_cast<char*>(ORVANE_FETCH)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int out = pipeEnds[1] >= 0 ? pipeEnds[1] : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        dup2(out, 1);
        execv(ORVANE_FETCH, argv.data());
        _exit(127);
    }
    if (pipeEnds[1] >= 0)
        close(pipeEnds[1]);
    FetchResult result;
    result.exitCode = WaitExitWithin(pid, kBound);
    if (result.exitCode == -1) {
        result.err = "orvane-fetch hung and was killed";
        return result;
    }
    result.err = ReadFile(errPath);
    if (fs::exists(outPath))
        result.out = ReadFile(outPath);
    return result;
}
#else
// A Windows test starts orvane-fetch.exe as a process of its own, its
// standard output and error going to files beside `cwd`.
std::wstring QuotedArgument(const std::string& arg)
{
    std::wstring wide = fs::path(arg).wstring();
    if (!wide.empty() && wide.find_first_of(L" \t\"") == std::wstring::npos)
        return wide;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : wide) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

// The build names the program by its path on the building (Linux) side;
// under Wine that file system is drive Z:.
std::string FetchProgram()
{
    std::string path = ORVANE_FETCH;
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

FetchResult RunFetch(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& stdoutMode = "file")
{
    FetchResult result;
    if (stdoutMode != "file") {
        result.err = "only a file as standard output here";
        return result;
    }
    // Each run's output files are its own: tests run side by side.
    TempDir outputs;
    const fs::path errPath = outputs.path() / "stderr.txt";
    const fs::path outPath = outputs.path() / "stdout.txt";
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE err = CreateFileW(errPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE out = CreateFileW(outPath.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                            0, nullptr);
    std::wstring commandLine = QuotedArgument(FetchProgram());
    for (const std::string& a : args)
        commandLine += L" " + QuotedArgument(a);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const std::wstring dirW = fs::path(cwd).wstring();
    const bool started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        dirW.c_str(), &startup, &process);
    for (HANDLE h : {err, out, in})
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    if (!started) {
        result.err = "orvane-fetch could not be started: error " + std::to_string(GetLastError());
        return result;
    }
    CloseHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, DWORD(kBound.count() * 1000)) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hProcess);
        result.err = "orvane-fetch hung and was killed";
        return result;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    result.exitCode = int(code);
    result.err = ReadFile(errPath.string());
    result.out = ReadFile(outPath.string());
    // Windows ends lines with CR LF; the rows compare text.
    for (std::string* text : {&result.err, &result.out})
        text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
    return result;
}
#endif

class FaultTable;

// What a row expects a user to see.
struct Expect {
    enum Kind { Complete, Fails, CompleteOrFails, StoppedByCaller } kind = Complete;
    Reason code = Reason::NoReason;  // the reason's code (Fails, CompleteOrFails)
    std::string reason;              // the text's expected start (Fails, CompleteOrFails)
    uint32_t contentSeed = kSeed;    // Complete: the content the file must hold
    int64_t contentSize = 0;         // Complete: 0 means the row's size
};

Expect Completes(uint32_t seed = kSeed, int64_t size = 0)
{
    return {Expect::Complete, Reason::NoReason, "", seed, size};
}
// Ends with `code`, its text starting with the code's phrase and `detailStart`.
Expect EndsWith(Reason code, const std::string& detailStart = "")
{
    return {Expect::Fails, code, ReasonText(code, detailStart), kSeed, 0};
}
Expect CompletesOrEndsWith(Reason code)
{
    return {Expect::CompleteOrFails, code, ReasonPhrase(code), kSeed, 0};
}
Expect StopsAsAsked()
{
    return {Expect::StoppedByCaller, Reason::NoReason, "", kSeed, 0};
}

struct FaultCase {
    const char* name;
    int64_t size;
    // Sets the mirror up (and may run earlier downloads); returns the URLs of
    // the download the row judges.
    std::function<std::vector<std::string>(FaultTable&)> arrange;
    Expect expect;
    // Further checks after the judged download (the mirror's view, files).
    std::function<void(FaultTable&)> verify;
    bool resolve = false;          // resolve redirects first (the installer's way)
    double stopAfterSeconds = -1;  // the caller stops the task this long after starting it
    int64_t expectedSize = -1;     // the size the caller gives (-1: none)
};

void PrintTo(const FaultCase& row, std::ostream* out)
{
    *out << row.name;
}

class FaultTable : public ::testing::TestWithParam<FaultCase>
{
public:
    void SetUp() override
    {
        if (getenv("DEBUG_ENGINE_LOG"))
            DownloadLogHook = [](const char* line) { fputs(line, stderr); };
        EngineReports::Clear();
        ResetEngineStats();
        EngineSettings& s = GetEngineSettings();
        s.statusPeriodMs = 200;
        s.settleMs = 100;
        s.stallMs = 2000;
        s.probeTimeoutMs = 1500;
        s.resolveTimeoutMs = 1500;
        s.retryBackoffMs = 100;
        fs::create_directories(dir.path() / "pkg");
        target = dir / "pkg/game.zip";
        size = GetParam().size;
        mirror.AddFile("/game.zip", size, kSeed);
    }
    void TearDown() override
    {
        EXPECT_TRUE(WaitEngineIdle(kBound)) << "a task outlived its row";
        if (held != kNoFile)
            CloseFile(held);
#ifdef _WIN32
        if (!smallDiskFolder.empty()) {
            std::error_code ignored;
            fs::remove_all(smallDiskFolder, ignored);
        }
#else
        if (!mountPoint.empty())
            umount2(mountPoint.c_str(), MNT_DETACH);
        chmod((dir.path() / "pkg").c_str(), 0755);
        if (fileSizeLimited)
            setrlimit(RLIMIT_FSIZE, &savedFileSizeLimit);
#endif
    }

    std::string Url(const std::string& path = "/game.zip") const
    {
        return mirror.Url(path);
    }

    // Starts a download and waits for the report that ends it.
    bool Download(const std::vector<std::string>& urls, int speedLimit = 0, bool resolve = false)
    {
        EngineReports::Clear();
        StartDownloadTask(urls, target, &EngineReports::Callback, speedLimit, resolve);
        return WaitEnd();
    }
    // False when no report ended the task within the bound; the task is then
    // stopped, so that one hung row does not hold up the rest.
    bool WaitEnd()
    {
        DownloadProgress last;
        bool ended = WaitUntil([&] { return EngineReports::Final(last); }, kBound);
        if (!ended)
            StopDownloadTask(target);
        bool gone = WaitEngineIdle(ended ? kBound : std::chrono::seconds(10));
        return ended && gone;
    }
    // A download rate-limited by the mirror, stopped by the caller once it is
    // under way; leaves the data file and the record for the next run.
    void DownloadAndStopHalfWay(const std::vector<std::string>& urls)
    {
        EngineReports::Clear();
        StartDownloadTask(urls, target, &EngineReports::Callback, 0, false);
        ASSERT_TRUE(WaitUntil([] { return EngineReports::Percent() >= 0.2; }, kBound)) << "no progress";
        StopDownloadTask(target);
        ASSERT_TRUE(WaitEnd());
        DownloadProgress last;
        ASSERT_TRUE(EngineReports::Final(last));
        ASSERT_EQ(last.status, Stopped);
        EXPECT_EQ(last.text, "") << "a stop the caller asked for carries no reason";
        ASSERT_TRUE(fs::exists(target + ".at"));
        ASSERT_TRUE(fs::exists(target + ".at.cfg2"));
    }
    MirrorFault Slow() const
    {
        MirrorFault fault;
        fault.rateLimit = size / 4;  // the whole file in about 4 s over one connection
        return fault;
    }
    // Puts pkg/ on a disk that is read-only, or one with 1 MiB of room: a
    // tmpfs mounted there where this process may mount (root); otherwise the
    // folder's permissions (read-only) or a file-size limit of 1 MiB (full),
    // whose short writes the engine reports as "cannot write" rather than
    // "no space left". The Windows build takes the drives of
    // tests/support/wine-drives.sh.
    void UseSmallDisk(bool readOnly)
    {
#ifdef _WIN32
        const char* drive = getenv(readOnly ? "ORVANE_TEST_READONLY_DRIVE" : "ORVANE_TEST_FULL_DRIVE");
        if (!drive || !*drive) {
            const char* note = getenv("ORVANE_TEST_DRIVES_NOTE");
            skipReason = note && *note ? std::string(note)
                                       : std::string("needs a ") + (readOnly ? "read-only" : "1 MiB") +
                                             " drive: runs as wine_drives_fault_* through "
                                             "tests/support/wine-drives.sh";
            return;
        }
        // A read-only drive holds nothing to clear; the full one is shared by
        // the rows, each in a folder of its own that goes afterwards.
        fs::path at = readOnly ? fs::path(drive) : fs::path(drive) / dir.path().filename();
        if (!readOnly) {
            fs::create_directories(at);
            smallDiskFolder = at;
        }
        target = (at / "game.zip").string();
#else
        std::string at = (dir.path() / "pkg").string();
        unsigned long flags = readOnly ? MS_RDONLY : 0;
        if (mount("tmpfs", at.c_str(), "tmpfs", flags, "size=1m") == 0) {
            mountPoint = at;
            return;
        }
        std::string noMount = std::string("no tmpfs could be mounted (") + strerror(errno) + ")";
        if (readOnly) {
            chmod(at.c_str(), 0555);
            if (access(at.c_str(), W_OK) == 0) {
                chmod(at.c_str(), 0755);
                skipReason = noMount + " and this user may write into a folder without write permission";
            }
            return;
        }
        struct rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        savedFileSizeLimit = limit;
        limit.rlim_cur = kMiB;
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur) {
            skipReason = noMount + " and the file-size limit is below 1 MiB already";
            return;
        }
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
        fileSizeLimited = true;
        reasonInstead = Reason::CannotWrite;
#endif
    }

    TestMirror mirror;
    SilentListener silent;
    TempDir dir;
    std::string target;
    int64_t size = 0;
    std::string mountPoint;
#ifdef _WIN32
    fs::path smallDiskFolder;
#else
    bool fileSizeLimited = false;
    struct rlimit savedFileSizeLimit {};
#endif
    // The reason the row ends with on this machine, where it differs from the
    // row's own (a stand-in for a full disk).
    Reason reasonInstead = Reason::NoReason;
    double lastSeconds = 0;  // start to end of the judged download
    std::string skipReason;
    std::string proxy;          // the proxy the caller names for every address ("" = none named)
    FileHandle held = kNoFile;  // the data file as another download holds it

private:
    EngineDefaultsGuard settings;
};

const std::set<std::string> kDownloadFiles = {"pkg/game.zip", "pkg/game.zip.at", "pkg/game.zip.at.cfg2",
                                              "pkg/game.zip.at.validator"};

TEST_P(FaultTable, UserSeesExactFileOrReason)
{
    const FaultCase& row = GetParam();
    std::vector<std::string> urls = row.arrange(*this);
    if (!skipReason.empty())
        GTEST_SKIP() << skipReason;
    if (HasFatalFailure())
        return;
    std::map<std::string, std::string> before = Snapshot(dir.path());
    std::string oldTarget = Fingerprint(target);

    using Clock = std::chrono::steady_clock;
    auto began = Clock::now();
    EngineReports::Clear();
    DownloadRequest request;
    request.urls = urls;
    request.targetPath = target;
    request.callback = &EngineReports::Callback;
    request.resolveRedirects = row.resolve;
    request.expectedSize = row.expectedSize;
    if (!proxy.empty())
        request.proxyFor = [proxy = proxy](const std::string&) { return std::optional<std::string>(proxy); };
    ASSERT_EQ(StartDownloadTask(request), 0);
    double startSeconds = std::chrono::duration<double>(Clock::now() - began).count();
    // Resolving is bounded per URL; a start that waits for it blocks the
    // caller (the installer's window) for every dead mirror in turn. Wine
    // starts the task's thread slowly while other tests load the machine:
    // a looser bound there, which a wait for even one resolve still exceeds
    // in the rows with several dead mirrors (the same code holds 1 s on Linux).
#ifdef _WIN32
    const double kStartBound = 4.0;
#else
    const double kStartBound = 1.0;
#endif
    EXPECT_LT(startSeconds, kStartBound) << "starting the task blocked the caller";
    if (row.stopAfterSeconds >= 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(row.stopAfterSeconds));
        StopDownloadTask(target);
    }
    bool ended = WaitEnd();
    double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    lastSeconds = seconds;
    ASSERT_TRUE(ended) << "no report ended the download within " << kBound.count() << " s";

    DownloadProgress last;
    ASSERT_TRUE(EngineReports::Final(last));
    bool completed = last.status == Completed;
    const Expect& expect = row.expect;
    if (expect.kind == Expect::Complete || (expect.kind == Expect::CompleteOrFails && completed)) {
        EXPECT_EQ(last.status, Completed) << "text \"" << last.text << "\" after " << seconds << " s";
        int64_t wantSize = expect.contentSize ? expect.contentSize : size;
        std::string got = ReadFile(target);
        EXPECT_EQ(static_cast<int64_t>(got.size()), wantSize);
        EXPECT_TRUE(got == TestMirror::Generate(wantSize, expect.contentSeed))
            << "the file differs from the server's";
        for (const char* suffix : {".at", ".at.cfg2", ".at.validator"})
            EXPECT_FALSE(fs::exists(target + suffix)) << suffix << " left after Completed";
    } else if (expect.kind == Expect::StoppedByCaller) {
        EXPECT_EQ(last.status, Stopped);
        EXPECT_EQ(last.text, "") << "a stop the caller asked for carries no reason";
        EXPECT_EQ(Fingerprint(target), oldTarget);
    } else {
        EXPECT_NE(last.status, Completed) << "reported complete";
        EXPECT_TRUE(last.status == Stopped || last.status == Failed) << "status " << last.status;
        const std::string reason =
            reasonInstead == Reason::NoReason ? expect.reason : ReasonPhrase(reasonInstead);
        EXPECT_EQ(last.text.rfind(reason, 0), 0u)
            << "text \"" << last.text << "\" does not start with \"" << reason << "\"";
        EXPECT_EQ(last.reason, reasonInstead == Reason::NoReason ? expect.code : reasonInstead) << last.text;
        EXPECT_EQ(Fingerprint(target), oldTarget) << "the target changed although the download failed";
        for (const DownloadProgress& p : EngineReports::Get())
            EXPECT_NE(p.status, Completed);
    }

    // Nothing outside the download's own files appeared or changed, and no
    // temporary file outlived the task.
    std::map<std::string, std::string> after = Snapshot(dir.path());
    for (const auto& [name, print] : after) {
        if (kDownloadFiles.count(name))
            continue;
        auto it = before.find(name);
        EXPECT_TRUE(it != before.end() && it->second == print)
            << name << (it == before.end() ? " appeared" : " changed");
    }
    for (const auto& [name, print] : before) {
        EXPECT_TRUE(kDownloadFiles.count(name) || after.count(name)) << name << " was removed";
    }
    if (row.verify)
        row.verify(*this);
}

// ---- the rows ----

std::vector<std::string> One(FaultTable& t, const MirrorFault& fault)
{
    t.mirror.SetFault("/game.zip", fault);
    return {t.Url()};
}

// A faulty mirror listed before a good one that serves the same file.
std::vector<std::string> FaultyThenGood(FaultTable& t, const MirrorFault& fault)
{
    t.mirror.SetFault("/game.zip", fault);
    t.mirror.AddFile("/good.zip", t.size, kSeed);
    return {t.Url(), t.Url("/good.zip")};
}

MirrorFault Fault(const std::function<void(MirrorFault&)>& set)
{
    MirrorFault f;
    set(f);
    return f;
}

// The content is replaced mid-download by a file of `newSize` bytes.
std::vector<std::string> ChangesMidway(FaultTable& t, ServedValidators validators, int64_t newSize)
{
    MirrorFault fault = t.Slow();
    fault.rateLimit = t.size / 2;
    fault.switchAfterBytes = t.size / 3;
    fault.switchSize = newSize;
    fault.switchSeed = kNewSeed;
    t.mirror.SetValidators("/game.zip", validators);
    t.mirror.SetFault("/game.zip", fault);
    return {t.Url()};
}

void ExpectSwitched(FaultTable& t)
{
    EXPECT_EQ(t.mirror.Stats("/game.zip").switches, 1) << "the content never changed: the row tests nothing";
}

// A first run stopped half-way, then the record replaced by a hostile one
// over a data file of zeros: using the record would produce zeros.
std::vector<std::string> HostileRecord(FaultTable& t, const std::vector<std::pair<int64_t, int64_t>>& entries,
                                       int64_t downloaded = -1)
{
    t.mirror.SetFault("/game.zip", t.Slow());
    t.DownloadAndStopHalfWay({t.Url()});
    t.mirror.ClearFault("/game.zip");
    WriteFile(t.target + ".at", std::string(static_cast<size_t>(t.size), '\0'));
    WriteRecord(t.target, t.size, entries, t.Url(), downloaded);
    return {t.Url()};
}

// Another download holds the target: its data file and record are there.
std::vector<std::string> HeldByAnother(FaultTable& t)
{
    WriteFile(t.target + ".at", "the other download's bytes");
    WriteFile(t.target + ".at.cfg2", "the other download's record");
    bool busy = false, created = false;
    t.held = OpenLockedFile(t.target + ".at", busy, created);
    EXPECT_NE(t.held, kNoFile);
    return {t.Url()};
}

// Two mirrors with files of different sizes; the first answers only once the
// download is under way from the second, so it disagrees mid-download.
std::vector<std::string> DifferentFiles(FaultTable& t)
{
    t.mirror.AddFile("/other.zip", t.size + t.size / 4, kNewSeed);
    t.mirror.SetFault("/first.zip", Fault([&t](MirrorFault& f) {
                          f.redirectTo = "/other.zip";
                          f.holdUntil = t.mirror.AfterFileGets("/game.zip");
                      }));
    MirrorFault slow;
    slow.rateLimit = t.size / 20;  // seconds even over ten connections
    t.mirror.SetFault("/game.zip", slow);
    return {t.Url("/first.zip"), t.Url()};
}

std::string Refused()
{
    return "http://127.0.0.1:" + std::to_string(FreePort()) + "/game.zip";
}

// A symbolic link; the row is skipped where the system does not let a test
// make one (Windows without the right to).
void MakeLink(FaultTable& t, const fs::path& to, const std::string& at)
{
    std::error_code error;
    fs::create_symlink(to, at, error);
    if (error)
        t.skipReason = "this system does not let the test create a link: " + error.message();
}

// The file a symbolic link at `name` points to, outside the download's folder.
// Another program changes the data file once its first bytes are written:
// every answer holds the rest of its body until the file at T.at starts
// with the download's first `kHeldAfter` bytes, then `change` runs on it.
constexpr int64_t kHeldAfter = 128 * 1024;
std::vector<std::string> DataFileChangedOnceWritten(FaultTable& t,
                                                    const std::function<void(const std::string&)>& change)
{
    struct Gate {
        std::mutex lock;
        bool changed = false;
    };
    auto gate = std::make_shared<Gate>();
    const std::string at = t.target + ".at";
    const std::string head = TestMirror::Generate(kHeldAfter, kSeed);
    return One(t, Fault([=](MirrorFault& f) {
                   f.bodyHoldAfter = kHeldAfter;
                   f.bodyHoldUntil = [=] {
                       std::lock_guard<std::mutex> guard(gate->lock);
                       if (gate->changed)
                           return true;
                       std::ifstream in(at, std::ios::binary);
                       std::string bytes(static_cast<size_t>(kHeldAfter), '\0');
                       if (!in.read(&bytes[0], kHeldAfter) || bytes != head)
                           return false;
                       in.close();
                       change(at);
                       gate->changed = true;
                       return true;
                   };
               }));
}

void LinkOut(FaultTable& t, const std::string& name, const std::string& victim)
{
    fs::create_directories(t.dir.path() / "outside");
    if (!victim.empty())
        WriteFile(t.dir / ("outside/" + victim), "precious " + victim);
    MakeLink(t, t.dir.path() / "outside" / (victim.empty() ? "absent" : victim), t.target + name);
}

// A Downloading report said that the engine waits as the server asked,
// with the file's size (-1: before a mirror answered).
void ExpectWaitReported(int64_t totalSize)
{
    bool reported = false;
    for (const DownloadProgress& p : EngineReports::Get())
        reported = reported || (p.status == Downloading && p.text == "the server asks to wait 1 s" &&
                                p.totalSize == totalSize);
    EXPECT_TRUE(reported) << "no report of the wait";
}

// The wait asked for was not waited, nor reported as waited.
void ExpectNotWaited(FaultTable& t)
{
    EXPECT_LT(t.lastSeconds, 10.0) << "the asked wait was waited";
    DownloadProgress last;
    ASSERT_TRUE(EngineReports::Final(last));
    EXPECT_NE(last.text.find("asks to wait"), std::string::npos) << last.text;
    for (const DownloadProgress& p : EngineReports::Get())
        EXPECT_TRUE(p.status != Downloading || p.text.empty()) << p.text;
}

std::vector<FaultCase> Rows()
{
    const int64_t kSmall = 256 * 1024;
    const int64_t kMid = 4 * kMiB;
    std::vector<FaultCase> rows = {
        // 1. Answers judged before their first byte is written.
        // Another total than the probed size: the server holds another file now.
        // Already the probe's GET contradicts the mirror's own HEAD.
        {"WrongRangeTotalAlone", kMid,
         [](FaultTable& t) { return One(t, Fault([&](MirrorFault& f) { f.rangeTotal = t.size + 4096; })); },
         EndsWith(Reason::BadAnswer), nullptr},
        // Only that mirror holds another file: it is dropped, the download goes on.
        {"WrongRangeTotalThenGood", kMid,
         [](FaultTable& t) {
             return FaultyThenGood(t, Fault([&](MirrorFault& f) { f.rangeTotal = t.size - 1; }));
         },
         Completes(),
         [](FaultTable& t) {
             EXPECT_EQ(GetEngineStats().restarts, 0u)
                 << "one mirror's other file restarted the whole download";
             // Its first range, and at most a split handed over before that answer.
             EXPECT_LE(t.mirror.Stats("/game.zip").FileGets(), 2)
                 << "the mirror with another file stayed in use";
         }},
        {"WrongRangeStartThenGood", kMid,
         [](FaultTable& t) { return FaultyThenGood(t, Fault([](MirrorFault& f) { f.rangeShift = 1000; })); },
         Completes(), nullptr},
        {"WrongRangeEndThenGood", kMid,
         [](FaultTable& t) {
             return FaultyThenGood(t, Fault([](MirrorFault& f) { f.rangeEndShift = 1000; }));
         },
         Completes(), nullptr},
        {"FullAnswerOfOtherLength", kSmall,
         [](FaultTable& t) {
             // The server holds a longer file since the probe (its HEAD and
             // its GET of the first byte); it ignores ranges.
             return One(t, Fault([&](MirrorFault& f) {
                            f.ignoreRange = true;
                            f.switchAfterGets = 2;
                            f.switchSize = t.size + 100;
                            f.switchSeed = kNewSeed;
                        }));
         },
         Completes(kNewSeed, kSmall + 100), ExpectSwitched},
        // 2. Encoded answers.
        {"GzipRangesAlone", kMid,
         [](FaultTable& t) { return One(t, Fault([](MirrorFault& f) { f.gzip = true; })); },
         EndsWith(Reason::BadAnswer),
         [](FaultTable& t) {
             for (const std::string& e : t.mirror.Stats("/game.zip").acceptEncodings)
                 EXPECT_EQ(e, "identity") << "every GET asks for the identity encoding";
         }},
        {"GzipRangesThenGood", kMid,
         [](FaultTable& t) { return FaultyThenGood(t, Fault([](MirrorFault& f) { f.gzip = true; })); },
         Completes(), nullptr},
        // Without a length only the encoding tells the coded body from the
        // range: the probe's GET of the first byte already shows it.
        {"GzipRangesWithoutLength", kSmall,
         [](FaultTable& t) {
             return One(t, Fault([](MirrorFault& f) {
                            f.gzip = true;
                            f.gzipNoLength = true;
                        }));
         },
         EndsWith(Reason::BadAnswer, "coded body"),
         [](FaultTable& t) {
             EXPECT_EQ(t.mirror.Stats("/game.zip").FileGets(), 0) << "a coded mirror was asked for ranges";
         }},
        // The probe is answered plain, the ranges coded and without a length.
        {"GzipRangesAfterPlainProbeWithoutLength", kSmall,
         [](FaultTable& t) {
             return One(t, Fault([](MirrorFault& f) {
                            f.gzip = true;
                            f.gzipNoLength = true;
                            f.gzipAfterGets = 1;
                        }));
         },
         EndsWith(Reason::BadAnswer, "coded body"),
         [](FaultTable& t) {
             EXPECT_GE(t.mirror.Stats("/game.zip").FileGets(), 1)
                 << "no range was asked for: the row tests nothing";
         }},
        // 3. The file changes on the server during the download.
        {"ChangesSameLengthWithETag", kMid,
         [](FaultTable& t) {
             return ChangesMidway(t, {true, false}, t.size);
         },
         Completes(kNewSeed), ExpectSwitched},
        {"ChangesSameLengthWithLastModified", kMid,
         [](FaultTable& t) {
             return ChangesMidway(t, {false, true}, t.size);
         },
         Completes(kNewSeed), ExpectSwitched},
        {"ChangesLengthWithETag", kMid,
         [](FaultTable& t) {
             return ChangesMidway(t, {true, true}, t.size + 777);
         },
         Completes(kNewSeed, kMid + 777), ExpectSwitched},
        {"ChangesLengthWithoutValidators", kMid,
         [](FaultTable& t) {
             return ChangesMidway(t, {false, false}, t.size - 777);
         },
         Completes(kNewSeed, kMid - 777), ExpectSwitched},
        {"ChangesBetweenRuns", kMid,
         [](FaultTable& t) {
             t.mirror.SetValidators("/game.zip", {true, true});
             t.mirror.SetFault("/game.zip", t.Slow());
             t.DownloadAndStopHalfWay({t.Url()});
             EXPECT_TRUE(fs::exists(t.target + ".at.validator")) << "the validator is kept beside the record";
             t.mirror.ClearFault("/game.zip");
             t.mirror.AddFile("/game.zip", t.size, kNewSeed);
             return std::vector<std::string>{t.Url()};
         },
         Completes(kNewSeed), nullptr},
        {"ResumesUnchangedFileWithValidator", kMid,
         [](FaultTable& t) {
             t.mirror.SetValidators("/game.zip", {true, true});
             t.mirror.SetFault("/game.zip", t.Slow());
             t.DownloadAndStopHalfWay({t.Url()});
             t.mirror.ClearFault("/game.zip");
             return std::vector<std::string>{t.Url()};
         },
         Completes(),
         [](FaultTable& t) {
             EXPECT_LT(t.mirror.Stats("/game.zip").bodyBytes, t.size * 19 / 10)
                 << "the second run started afresh";
             MirrorStats stats = t.mirror.Stats("/game.zip");
             for (size_t i = 0; i < stats.ifRanges.size(); ++i) {
                 const std::string& v = stats.ifRanges[i];
                 if (stats.ranges[i] == "bytes=0-0")
                     continue;  // a probe's: it learns the validator
                 EXPECT_TRUE(v == t.mirror.ETag("/game.zip") || v == t.mirror.LastModified("/game.zip"))
                     << "If-Range \"" << v << "\" is not the file's validator";
             }
         }},
        // 5. Records that do not describe disjoint, ordered ranges inside the file.
        {"RecordEntryEmptyRange", kSmall,
         [](FaultTable& t) {
             return HostileRecord(t, {{0, -1}});
         },
         Completes(), nullptr},
        {"RecordEntriesOverlap", kSmall,
         [](FaultTable& t) {
             return HostileRecord(t, {{0, t.size / 2}, {t.size / 4, t.size / 2 + 10}});
         },
         Completes(), nullptr},
        {"RecordEntryOutsideFile", kSmall,
         [](FaultTable& t) {
             return HostileRecord(t, {{t.size / 2, t.size * 2}});
         },
         Completes(), nullptr},
        {"RecordEntriesOutOfOrder", kSmall,
         [](FaultTable& t) {
             return HostileRecord(t, {{t.size / 2, t.size - 1}, {0, 99}});
         },
         Completes(), nullptr},
        // 6. A listener that accepts and never answers.
        {"SilentMirrorAlone", kSmall,
         [](FaultTable& t) { return std::vector<std::string>{t.silent.Url("/game.zip")}; },
         EndsWith(Reason::TimedOut), nullptr},
        {"SilentMirrorThenGood", kSmall,
         [](FaultTable& t) {
             return std::vector<std::string>{t.silent.Url("/game.zip"), t.Url()};
         },
         Completes(), nullptr},
        // 7. Redirects resolved off the caller's thread, in parallel, ending on stop.
        {"ResolvesDeadMirrorsBesideGood", kSmall,
         [](FaultTable& t) {
             GetEngineSettings().resolveTimeoutMs = 3000;
             std::string dead = t.silent.Url("/game.zip");
             return std::vector<std::string>{dead, dead, dead, t.Url()};
         },
         Completes(), nullptr, true},
        {"ResolvingStopsPromptly", kSmall,
         [](FaultTable& t) {
             // Three dead mirrors in turn would hold the task for a minute.
             GetEngineSettings().resolveTimeoutMs = 20000;
             GetEngineSettings().probeTimeoutMs = 20000;
             std::string dead = t.silent.Url("/game.zip");
             return std::vector<std::string>{dead, dead, dead};
         },
         StopsAsAsked(),
         [](FaultTable& t) { EXPECT_LT(t.lastSeconds, 5.0) << "the stop waited for resolving"; }, true, 0.3},
        // 8. Refused GETs and HEADs, permanent and transient statuses.
        {"Get403Alone", kSmall,
         [](FaultTable& t) { return One(t, Fault([](MirrorFault& f) { f.getStatus = 403; })); },
         EndsWith(Reason::HttpStatus, "403"), nullptr},
        {"Get404Alone", kSmall,
         [](FaultTable& t) { return One(t, Fault([](MirrorFault& f) { f.getStatus = 404; })); },
         EndsWith(Reason::HttpStatus, "404"), nullptr},
        {"Get416Alone", kSmall,
         [](FaultTable& t) { return One(t, Fault([](MirrorFault& f) { f.getStatus = 416; })); },
         EndsWith(Reason::HttpStatus, "416"), nullptr},
        {"Get500Alone", kSmall,
         [](FaultTable& t) { return One(t, Fault([](MirrorFault& f) { f.getStatus = 500; })); },
         EndsWith(Reason::HttpStatus, "500"), nullptr},
        {"Status404Alone", kSmall,
         [](FaultTable& t) { return One(t, Fault([](MirrorFault& f) { f.status = 404; })); },
         EndsWith(Reason::HttpStatus, "404"), nullptr},
        {"Get404ThenGood", kMid,
         [](FaultTable& t) { return FaultyThenGood(t, Fault([](MirrorFault& f) { f.getStatus = 404; })); },
         Completes(),
         [](FaultTable& t) {
             EXPECT_LE(t.mirror.Stats("/game.zip").FileGets(), 4) << "a mirror answering 404 stays in use";
         }},
        {"Get500ThenGood", kMid,
         [](FaultTable& t) { return FaultyThenGood(t, Fault([](MirrorFault& f) { f.getStatus = 500; })); },
         Completes(), nullptr},
        {"Transient408", kSmall,
         [](FaultTable& t) {
             return One(t, Fault([](MirrorFault& f) {
                            f.getStatus = 408;
                            f.times = 2;
                        }));
         },
         Completes(), nullptr},
        {"Transient429", kSmall,
         [](FaultTable& t) {
             return One(t, Fault([](MirrorFault& f) {
                            f.getStatus = 429;
                            f.times = 2;
                        }));
         },
         Completes(), nullptr},
        {"Transient500", kSmall,
         [](FaultTable& t) {
             return One(t, Fault([](MirrorFault& f) {
                            f.getStatus = 500;
                            f.times = 2;
                        }));
         },
         Completes(), nullptr},
        {"Transient503", kSmall,
         [](FaultTable& t) {
             return One(t, Fault([](MirrorFault& f) {
                            f.getStatus = 503;
                            f.times = 2;
                        }));
         },
         Completes(), nullptr},
        {"HeadRefused405", kSmall,
         [](FaultTable& t) { return One(t, Fault([](MirrorFault& f) { f.headStatus = 405; })); }, Completes(),
         nullptr},
        {"HeadWithoutLength", kSmall,
         [](FaultTable& t) { return One(t, Fault([](MirrorFault& f) { f.headNoLength = true; })); },
         Completes(), nullptr},
        {"RedirectedToGood", kSmall,
         [](FaultTable& t) {
             t.mirror.SetFault("/old.zip", Fault([](MirrorFault& f) { f.redirectTo = "/game.zip"; }));
             return std::vector<std::string>{t.Url("/old.zip")};
         },
         Completes(), nullptr, true},
        {"ResumedRangeMirrorNowFails", kMid,
         [](FaultTable& t) {
             t.mirror.SetFault("/game.zip", t.Slow());
             t.DownloadAndStopHalfWay({t.Url()});
             t.mirror.SetFault("/game.zip", Fault([](MirrorFault& f) { f.status = 404; }));
             t.mirror.AddFile("/good.zip", t.size, kSeed);
             return std::vector<std::string>{t.Url("/good.zip")};
         },
         Completes(), nullptr},
        {"ConnectionRefused", kSmall, [](FaultTable&) { return std::vector<std::string>{Refused()}; },
         EndsWith(Reason::ConnectionRefused), nullptr},
        // 9. Query strings.
        {"SignedUrlUsedAsGiven", kSmall,
         [](FaultTable& t) { return std::vector<std::string>{t.Url("/game.zip?sig=a%2Fb&exp=17")}; },
         Completes(),
         [](FaultTable& t) {
             MirrorStats stats = t.mirror.Stats("/game.zip");
             EXPECT_FALSE(stats.targets.empty());
             for (const std::string& target : stats.targets)
                 EXPECT_EQ(target, "/game.zip?sig=a%2Fb&exp=17");
         }},
        {"PlainUrlGetsCacheBuster", kSmall, [](FaultTable& t) { return std::vector<std::string>{t.Url()}; },
         Completes(),
         [](FaultTable& t) {
             // The cache-buster keeps caches between here and the mirror from
             // answering a range from an older copy of the file.
             MirrorStats stats = t.mirror.Stats("/game.zip");
             EXPECT_GT(stats.FileGets(), 0);
             for (size_t i = 0; i < stats.getTargets.size(); ++i) {
                 if (stats.ranges[i] != "bytes=0-0") {  // not a probe's
                     EXPECT_EQ(stats.getTargets[i].rfind("/game.zip?f=", 0), 0u) << stats.getTargets[i];
                 }
             }
         }},
        // 10. A server without ranges, interrupted once.
        {"NoRangesStoppedThenContinued", kMid,
         [](FaultTable& t) {
             MirrorFault fault = t.Slow();
             fault.ignoreRange = true;
             t.mirror.SetFault("/game.zip", fault);
             t.DownloadAndStopHalfWay({t.Url()});
             t.mirror.SetFault("/game.zip", Fault([](MirrorFault& f) { f.ignoreRange = true; }));
             return std::vector<std::string>{t.Url()};
         },
         Completes(), nullptr},
        // 11. A data file that cannot be created.
        {"ParentIsAFile", kSmall,
         [](FaultTable& t) {
             WriteFile(t.dir / "pkg/blocker", "a file where a folder should be");
             t.target = t.dir / "pkg/blocker/game.zip";
             return std::vector<std::string>{t.Url()};
         },
         EndsWith(Reason::CannotWrite), nullptr},
        {"ReadOnlyFileSystem", kSmall,
         [](FaultTable& t) {
             t.UseSmallDisk(true);
             return std::vector<std::string>{t.Url()};
         },
#ifdef _WIN32
         // Wine's read-only drive refuses the create as access denied.
         EndsWith(Reason::Permission), nullptr},
#else
         EndsWith(Reason::CannotWrite), nullptr},
#endif
        {"NoSpaceLeft", kMid,
         [](FaultTable& t) {
             t.UseSmallDisk(false);
             return std::vector<std::string>{t.Url()};
         },
         EndsWith(Reason::NoSpace), nullptr},
        // Chunked bodies with the whole file's Content-Length beside them,
        // on the ranges of a split download too: the chunking overrides the
        // length (RFC 9112), and the bodies are the file.
        {"ChunkedWithALength", kMid,
         [](FaultTable& t) {
             MirrorFault f = t.Slow();
             f.chunkedWithLength = true;
             return One(t, f);
         },
         Completes(), nullptr},
        // 12. Every connection cut after 1 MiB.
        {"CutEveryMiB", 8 * kMiB,
         [](FaultTable& t) { return One(t, Fault([](MirrorFault& f) { f.cutAfter = kMiB; })); }, Completes(),
         nullptr},
        // 13. Symbolic links where the download's files go.
        {"DataFileIsALink", kSmall,
         [](FaultTable& t) {
             LinkOut(t, ".at", "data");
             return std::vector<std::string>{t.Url()};
         },
         CompletesOrEndsWith(Reason::CannotWrite), nullptr},
        {"RecordIsALink", kSmall,
         [](FaultTable& t) {
             LinkOut(t, ".at.cfg2", "record");
             return std::vector<std::string>{t.Url()};
         },
         CompletesOrEndsWith(Reason::CannotWrite), nullptr},
        {"DanglingLinks", kSmall,
         [](FaultTable& t) {
             LinkOut(t, ".at", "");
             MakeLink(t, t.dir.path() / "outside/absent-record", t.target + ".at.cfg2");
             return std::vector<std::string>{t.Url()};
         },
         CompletesOrEndsWith(Reason::CannotWrite), nullptr},
        // 13b. Another program changes the data file mid-download: the
        // bytes written before are gone, so no file is handed over, and the
        // record that lists them goes too (the next run starts afresh).
        {"DataFileTruncatedMidway", kMid,
         [](FaultTable& t) {
             return DataFileChangedOnceWritten(t, [](const std::string& at) { fs::resize_file(at, 0); });
         },
         EndsWith(Reason::DataFileChanged),
         [](FaultTable& t) { EXPECT_FALSE(fs::exists(t.target + ".at.cfg2")) << "the record outlived the change"; }},
#ifndef _WIN32
        // (Windows refuses to replace a file the engine holds open.)
        {"DataFileReplacedMidway", kMid,
         [](FaultTable& t) {
             return DataFileChangedOnceWritten(t, [&t](const std::string& at) {
                 WriteFile(at + ".other", TestMirror::Generate(t.size, kNewSeed));
                 fs::rename(at + ".other", at);
             });
         },
         EndsWith(Reason::DataFileChanged),
         [](FaultTable& t) { EXPECT_FALSE(fs::exists(t.target + ".at.cfg2")) << "the record outlived the change"; }},
#endif
        // 14. An existing target survives a failed download.
        {"ExistingTargetKeptOnFailure", kSmall,
         [](FaultTable& t) {
             WriteFile(t.target, "the player's file");
             return std::vector<std::string>{Refused()};
         },
         EndsWith(Reason::ConnectionRefused), nullptr},
        {"ExistingTargetReplacedOnSuccess", kSmall,
         [](FaultTable& t) {
             WriteFile(t.target, "the player's old file");
             return std::vector<std::string>{t.Url()};
         },
         Completes(), nullptr},
        // 15. Another download into the same file (another process) holds it:
        // this one ends at once and touches none of its files.
        {"TargetHeldByAnotherDownload", kSmall, HeldByAnother, EndsWith(Reason::TargetBusy),
         [](FaultTable& t) {
             EXPECT_EQ(ReadFile(t.target + ".at"), "the other download's bytes");
             EXPECT_EQ(ReadFile(t.target + ".at.cfg2"), "the other download's record");
             EXPECT_EQ(t.mirror.Stats("/game.zip").heads + t.mirror.Stats("/game.zip").gets, 0);
         }},
        // 16. A HEAD's size is a claim the first GET must confirm.
        {"HeadClaimsAnEmptyFile", kSmall,
         [](FaultTable& t) { return One(t, Fault([](MirrorFault& f) { f.headLength = 0; })); },
         EndsWith(Reason::BadAnswer), nullptr},
        {"HeadClaimsAnEmptyFileThenGood", kSmall,
         [](FaultTable& t) { return FaultyThenGood(t, Fault([](MirrorFault& f) { f.headLength = 0; })); },
         Completes(), nullptr},
        // 17. Mirrors with files of different sizes: no choice without the
        // caller's size; with it, the foreign one is dropped.
        {"MirrorsServeDifferentFiles", kMid, DifferentFiles, EndsWith(Reason::MirrorsDiffer), nullptr, true},
        {"MirrorsServeDifferentFilesSizeGiven", kMid, DifferentFiles, Completes(), nullptr, true, -1, kMid},
        // The first mirror serves its whole file before the second, holding
        // another one, answers its probe: the download waits for it and
        // names the conflict rather than keeping whichever file came first.
        {"OtherFileAnswersAfterTheFirstWasFetched", kSmall,
         [](FaultTable& t) {
             GetEngineSettings().probeTimeoutMs = 20000;
             t.mirror.AddFile("/other.zip", t.size + 1000, kNewSeed);
             t.mirror.SetFault("/other.zip", Fault([&t](MirrorFault& f) {
                                   f.holdUntil = [&t] { return t.mirror.Stats("/game.zip").bodyBytes > t.size; };
                               }));
             return std::vector<std::string>{t.Url(), t.Url("/other.zip")};
         },
         EndsWith(Reason::MirrorsDiffer), nullptr},
        // The same with a second mirror that holds the same file: it completes.
        {"SameFileAnswersAfterTheFirstWasFetched", kSmall,
         [](FaultTable& t) {
             t.mirror.AddFile("/late.zip", t.size, kSeed);
             t.mirror.SetFault("/late.zip", Fault([&t](MirrorFault& f) {
                                   f.holdUntil = [&t] { return t.mirror.Stats("/game.zip").bodyBytes > t.size; };
                               }));
             return std::vector<std::string>{t.Url(), t.Url("/late.zip")};
         },
         Completes(), nullptr},
        {"OnlyMirrorHasAnotherSizeThanGiven", kSmall,
         [](FaultTable& t) { return std::vector<std::string>{t.Url()}; }, EndsWith(Reason::MirrorsDiffer),
         nullptr, false, -1, kSmall + 1},
        // 18. A record whose entries do not add up to its own totals.
        {"RecordListsNoRangesButHalfIsMissing", kSmall,
         [](FaultTable& t) { return HostileRecord(t, {}, t.size / 2); }, Completes(), nullptr},
        {"RecordListsHalfTheMissingRanges", kSmall,
         [](FaultTable& t) {
             return HostileRecord(t, {{t.size / 2, t.size - 1}}, 0);
         },
         Completes(), nullptr},
        // 19. A mirror that trickles beside a good one that answers later.
        {"TrickleBesideGood", kMid,
         [](FaultTable& t) {
             t.mirror.SetFault("/game.zip", Fault([](MirrorFault& f) { f.rateLimit = 200; }));
             t.mirror.AddFile("/good.zip", t.size, kSeed);
             t.mirror.SetFault("/good.zip", Fault([&t](MirrorFault& f) {
                                   f.holdUntil = t.mirror.AfterFileGets("/game.zip");
                               }));
             return std::vector<std::string>{t.Url(), t.Url("/good.zip")};
         },
         Completes(), nullptr},
        // A mirror that trickles a byte a second is dropped once its
        // connections keep being too slow (each one over a stall period of
        // 2 s here), alone or beside dead ones: no endless retries.
        {"TrickleAlone", kSmall,
         [](FaultTable& t) { return One(t, Fault([](MirrorFault& f) { f.rateLimit = 1; })); },
         EndsWith(Reason::TooSlow), nullptr},
        {"TrickleBesideNineDead", kSmall,
         [](FaultTable& t) {
             std::vector<std::string> urls;
             for (int i = 0; i < 9; ++i)
                 urls.push_back(Refused());
             urls.push_back(One(t, Fault([](MirrorFault& f) { f.rateLimit = 1; }))[0]);
             return urls;
         },
         EndsWith(Reason::TooSlow), nullptr},
        // Heads no download can use, named as they are.
        {"HugeHeaderField", kSmall,
         [](FaultTable& t) { return One(t, Fault([](MirrorFault& f) { f.headerPadding = kMiB; })); },
         EndsWith(Reason::HeaderTooLarge), nullptr},
        {"MultipartRangeAnswer", kSmall,
         [](FaultTable& t) { return One(t, Fault([](MirrorFault& f) { f.multipartAfterGets = 1; })); },
         EndsWith(Reason::BadAnswer, "a multipart answer (HTTP 206)"), nullptr},
        // 20. A mirror without ranges that breaks every answer off: it cannot
        // be continued, and the whole file is not fetched again and again.
        {"NoRangesBrokenEveryTime", kMid,
         [](FaultTable& t) {
             return One(t, Fault([&](MirrorFault& f) {
                            f.ignoreRange = true;
                            f.cutAfter = t.size / 4;
                        }));
         },
         EndsWith(Reason::CannotResume),
         [](FaultTable& t) { EXPECT_LE(t.mirror.Stats("/game.zip").FileGets(), 4); }},
        // 21. A GET that never answers although the HEAD did.
        {"GetNeverAnswers", kSmall,
         [](FaultTable& t) { return One(t, Fault([](MirrorFault& f) { f.getDelayMs = 60000; })); },
         EndsWith(Reason::TimedOut),
         [](FaultTable& t) { EXPECT_LT(t.lastSeconds, 10.0) << "the silent GET was waited for too long"; }},
        // 22. Busy answers with the wait they ask for.
        {"Busy503WithRetryAfter", kSmall,
         [](FaultTable& t) {
             return One(t, Fault([](MirrorFault& f) {
                            f.getStatus = 503;
                            f.retryAfter = "1";
                            f.times = 2;
                        }));
         },
         Completes(),
         [](FaultTable& t) {
             EXPECT_GE(t.lastSeconds, 1.0) << "Retry-After was not honoured";
             ExpectWaitReported(-1);
         }},
        // The same asked by a range's answer, once the download is under way.
        {"Busy503RangeWaitsAsAsked", kSmall,
         [](FaultTable& t) {
             return One(t, Fault([](MirrorFault& f) {
                            f.getStatus = 503;
                            f.getStatusAfterGets = 1;
                            f.retryAfter = "1";
                            f.times = 2;
                        }));
         },
         Completes(), [](FaultTable& t) { ExpectWaitReported(t.size); }},
        // A wait longer than a minute is not waited: the mirror fails at once
        // with its status, asked by the probe or by a range.
        {"Busy503AsksForADay", kSmall,
         [](FaultTable& t) {
             return One(t, Fault([](MirrorFault& f) {
                            f.getStatus = 503;
                            f.retryAfter = "100000";
                        }));
         },
         EndsWith(Reason::HttpStatus, "503"), ExpectNotWaited},
        {"Busy503AsksUntil2100", kSmall,
         [](FaultTable& t) {
             return One(t, Fault([](MirrorFault& f) {
                            f.getStatus = 503;
                            f.retryAfter = "Fri, 01 Jan 2100 00:00:00 GMT";
                        }));
         },
         EndsWith(Reason::HttpStatus, "503"), ExpectNotWaited},
        {"Busy503RangeAsksForADay", kSmall,
         [](FaultTable& t) {
             return One(t, Fault([](MirrorFault& f) {
                            f.getStatus = 503;
                            f.getStatusAfterGets = 1;
                            f.retryAfter = "100000";
                        }));
         },
         EndsWith(Reason::HttpStatus, "503"), ExpectNotWaited},
        {"Busy429WithRetryDate", kSmall,
         [](FaultTable& t) {
             return One(t, Fault([](MirrorFault& f) {
                            f.getStatus = 429;
                            f.retryAfter = "Wed, 21 Oct 2015 07:28:00 GMT";  // in the past: at once
                            f.times = 3;
                        }));
         },
         Completes(), nullptr},
        // 23. Redirects that lead nowhere, said in plain words.
        {"RedirectLoop", kSmall,
         [](FaultTable& t) {
             t.mirror.SetFault("/loop.zip", Fault([](MirrorFault& f) { f.redirectTo = "/loop.zip"; }));
             return std::vector<std::string>{t.Url("/loop.zip")};
         },
         EndsWith(Reason::TooManyRedirects), nullptr, true},
        {"RedirectToAFile", kSmall,
         [](FaultTable& t) {
             t.mirror.SetFault("/file.zip",
                               Fault([](MirrorFault& f) { f.redirectTo = "file:///etc/passwd"; }));
             return std::vector<std::string>{t.Url("/file.zip")};
         },
         EndsWith(Reason::BadRedirect), nullptr, true},
        // A redirect to an address that cannot be reached names what failed
        // there, not the redirect: a closed port, or https spoken to a plain
        // http port (the handshake fails).
        {"RedirectToAClosedPort", kSmall,
         [](FaultTable& t) {
             t.mirror.SetFault("/moved.zip", Fault([](MirrorFault& f) { f.redirectTo = Refused(); }));
             return std::vector<std::string>{t.Url("/moved.zip")};
         },
         EndsWith(Reason::ConnectionRefused), nullptr, true},
        {"RedirectToHttpsOnAPlainPort", kSmall,
         [](FaultTable& t) {
             const std::string https = "https://127.0.0.1:" + std::to_string(t.mirror.Port()) + "/game.zip";
             t.mirror.SetFault("/moved.zip", Fault([https](MirrorFault& f) { f.redirectTo = https; }));
             return std::vector<std::string>{t.Url("/moved.zip")};
         },
         EndsWith(Reason::SecureConnection), nullptr, true},
        // 24. The same file spelled another way continues from its record.
        {"SameFileSpelledAnotherWay", kMid,
         [](FaultTable& t) {
             t.mirror.SetFault("/game.zip", t.Slow());
             t.DownloadAndStopHalfWay({t.Url()});
             t.mirror.ClearFault("/game.zip");
             ResetEngineStats();
             t.target = (t.dir.path() / "pkg/../pkg/./game.zip").string();
             return std::vector<std::string>{t.Url()};
         },
         Completes(),
         [](FaultTable& t) {
             EXPECT_EQ(GetEngineStats().resumes, 1u) << "began again from 0";
             EXPECT_EQ(GetEngineStats().freshStarts, 0u);
         }},
        // 25. A name too long for the download's own files is refused at once.
        {"NameTooLongForTheRecord", kSmall,
         [](FaultTable& t) {
             t.target = (t.dir.path() / "pkg" / (std::string(245, 'n') + ".zip")).string();
             return std::vector<std::string>{t.Url()};
         },
         EndsWith(Reason::CannotWrite),
         [](FaultTable& t) {
             EXPECT_EQ(t.mirror.Stats("/game.zip").heads, 0) << "fetched although it cannot be kept";
         }},
        // 27. A signed address from a redirect expires mid-download: the
        // caller's address is resolved again instead of the mirror blamed.
        {"ResolvedAddressExpires", kMid,
         [](FaultTable& t) {
             t.mirror.AddFile("/signed.zip", t.size, kSeed);
             MirrorFault expiring = t.Slow();
             expiring.expireAfterBytes = t.size / 8;
             t.mirror.SetFault("/signed.zip", expiring);
             t.mirror.AddFile("/entry.zip", t.size, kSeed);
             MirrorFault entry;
             entry.redirectTo = "/signed.zip";
             entry.redirectTimes = 1;  // resolving again finds the file at the caller's address itself
             t.mirror.SetFault("/entry.zip", entry);
             return std::vector<std::string>{t.Url("/entry.zip")};
         },
         Completes(),
         [](FaultTable& t) {
             EXPECT_GE(t.mirror.Stats("/entry.zip").gets, 2) << "never resolved again";
             EXPECT_EQ(GetEngineStats().mirrorsDropped, 0u);
         },
         true},
        // 26. Addresses may carry passwords and signed tokens: the files that
        // hold them are the owner's alone, and no reason shows them.
        {"RecordsHoldingAddressesAreOwnerOnly", kMid,
         [](FaultTable& t) {
             t.mirror.SetValidators("/game.zip", ServedValidators{true, false});
             t.mirror.SetFault("/game.zip", t.Slow());
             std::string url = t.Url("/game.zip?token=secret");
             return std::vector<std::string>{url.replace(7, 0, "user:secret@")};
         },
         StopsAsAsked(),
         [](FaultTable& t) {
#ifndef _WIN32
             for (const char* suffix : {".at.cfg2", ".at.validator"}) {
                 ASSERT_TRUE(fs::exists(t.target + suffix)) << suffix;
                 EXPECT_EQ(fs::status(t.target + suffix).permissions() & fs::perms::all,
                           fs::perms::owner_read | fs::perms::owner_write)
                     << suffix;
             }
#endif
         },
         false, 1.0},
        {"CredentialsNeverInTheReason", kSmall,
         [](FaultTable& t) {
             t.mirror.SetFault("/game.zip", Fault([](MirrorFault& f) { f.status = 404; }));
             std::string url = t.Url("/game.zip?token=secret");
             return std::vector<std::string>{url.replace(7, 0, "user:secret@")};
         },
         EndsWith(Reason::HttpStatus, "404"),
         [](FaultTable&) {
             DownloadProgress last;
             ASSERT_TRUE(EngineReports::Final(last));
             EXPECT_EQ(last.text.find("secret"), std::string::npos) << last.text;
             EXPECT_NE(last.text.find("/game.zip"), std::string::npos)
                 << "the reason names no mirror: " << last.text;
         }},
        // The caller names a proxy: every request goes through it, also to
        // a host that only the proxy can reach; a proxy that is not there or
        // wants credentials is named in the reason, not the mirror.
        {"ThroughTheNamedProxy", kMid,
         [](FaultTable& t) {
             t.proxy = t.mirror.Url("");  // the test mirror also answers requests in a proxy's form
             return std::vector<std::string>{"http://files.orvane.invalid/game.zip"};
         },
         Completes(),
         [](FaultTable& t) {
             MirrorStats stats = t.mirror.Stats("/game.zip");
             ASSERT_FALSE(stats.targets.empty());
             for (const std::string& target : stats.targets)
                 EXPECT_EQ(target.rfind("http://files.orvane.invalid/game.zip", 0), 0u) << target;
         }},
        {"ProxyWantsCredentials", kSmall,
         [](FaultTable& t) {
             t.proxy = t.mirror.Url("");
             t.mirror.SetFault("/game.zip", Fault([](MirrorFault& f) { f.status = 407; }));
             return std::vector<std::string>{"http://files.orvane.invalid/game.zip"};
         },
         EndsWith(Reason::ProxyAuth, "http://127.0.0.1:"),
         nullptr},
        {"ProxyNotThere", kSmall,
         [](FaultTable& t) {
             t.proxy = "http://127.0.0.1:" + std::to_string(FreePort());
             return std::vector<std::string>{"http://files.orvane.invalid/game.zip"};
         },
         EndsWith(Reason::ProxyUnreachable, "http://127.0.0.1:"),
         nullptr},
    };
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Engine, FaultTable, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- a mirror that goes away in the middle of the download ----

// Every retry then meets a refused connection at once. Each failure must
// start the mirror's back-off, so that the task gives the mirror up and ends
// with the reason instead of retrying in a tight loop for ever.
TEST(MirrorGoesAway, EndsWithTheReasonAfterBackingOff)
{
    EngineDefaultsGuard settings;
    EngineSettings& s = GetEngineSettings();
    s.statusPeriodMs = 200;
    s.settleMs = 100;
    s.retryBackoffMs = 50;
    TempDir dir;
    const std::string target = dir / "game.zip";
    const int64_t size = 8 * kMiB;
    auto mirror = std::make_unique<TestMirror>();
    mirror->AddFile("/game.zip", size, kSeed);
    MirrorFault slow;
    slow.rateLimit = 256 * 1024;
    mirror->SetFault("/game.zip", slow);

    EngineReports::Clear();
    ResetEngineStats();
    StartDownloadTask({mirror->Url("/game.zip")}, target, &EngineReports::Callback, 0, false);
    ASSERT_TRUE(WaitUntil([] { return EngineReports::Percent() >= 0.05; }, kBound)) << "no progress";
    mirror.reset();  // the port now refuses every connection

    DownloadProgress last;
    bool ended = WaitUntil([&] { return EngineReports::Final(last); }, kBound);
    if (!ended)
        StopDownloadTask(target);
    EXPECT_TRUE(WaitEngineIdle(kBound));
    ASSERT_TRUE(ended) << "no report ended the download; retries so far: " << GetEngineStats().retries;
    EXPECT_EQ(last.status, Stopped);
    EXPECT_EQ(last.text.rfind(ReasonPhrase(Reason::ConnectionRefused), 0), 0u) << last.text;
    // Ten ranges at most, each tried again about once per back-off step.
    EXPECT_LT(GetEngineStats().retries, 100u);
    EXPECT_TRUE(fs::exists(target + ".at.cfg2")) << "the record must stay for a later continue";
}

// ---- orvane-fetch: refused targets and exit statuses ----

struct FetchCase {
    const char* name;
    // Arguments before the URL, run in the directory `cwd` (relative to the test's folder).
    std::vector<std::string> args;
    std::string cwd;
    std::string path;  // path served to the program ("" : a refused connection)
    int exitCode;
    std::string lastLine;  // expected start of the last line on standard error ("": any, but not empty)
    std::string output;    // file expected to hold the download afterwards ("": none)
};

void PrintTo(const FetchCase& row, std::ostream* out)
{
    *out << row.name;
}

class FetchTable : public ::testing::TestWithParam<FetchCase>
{
protected:
    TestMirror mirror;
    TempDir dir;
};

TEST_P(FetchTable, ExitStatusAndMessage)
{
    const FetchCase& row = GetParam();
    mirror.AddFile("/game.zip", 300 * 1024, kSeed);
    mirror.SetFault("/e404.zip", Fault([](MirrorFault& f) { f.status = 404; }));
    fs::create_directories(dir.path() / "work/pkg");
    WriteFile(dir / "work/blocker", "a file where a folder should be");
    std::map<std::string, std::string> before = Snapshot(dir.path());

    std::vector<std::string> args = row.args;
    args.push_back(row.path.empty() ? Refused() : mirror.Url(row.path));
    FetchResult result = RunFetch(args, dir / ("work/" + row.cwd));
    EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
    if (row.exitCode != 0) {
        EXPECT_FALSE(result.LastErrLine().empty()) << "no message on standard error";
        EXPECT_EQ(result.LastErrLine().rfind(row.lastLine, 0), 0u) << result.err;
        // Nothing that reads as a finished file, and no promise of a
        // continue without a record to continue from.
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_NE(line.rfind("completed", 0), 0u) << line;
            if (line.rfind("failed", 0) == 0) {
                EXPECT_EQ(line.find(" / "), std::string::npos) << line;
            }
        }
        EXPECT_EQ(result.err.find("again to continue"), std::string::npos) << result.err;
    }

    std::map<std::string, std::string> after = Snapshot(dir.path());
    if (!row.output.empty()) {
        EXPECT_TRUE(ReadFile(dir / ("work/" + row.output)) == TestMirror::Generate(300 * 1024, kSeed));
        after.erase("work/" + row.output);
    }
    EXPECT_EQ(after, before) << "files appeared or changed beside the target";
    if (row.exitCode == 2) {
        EXPECT_EQ(mirror.Stats("/game.zip").gets + mirror.Stats("/game.zip").heads, 0)
            << "a refused target was fetched";
    }
}

std::vector<FetchCase> FetchRows()
{
    const std::string prog = "orvane-fetch: ";
    return {
        {"ExistingDirectory", {"--no-resolve", "-o", "pkg"}, "", "/game.zip", 2, "", ""},
        {"DirectoryWithSlash", {"--no-resolve", "-o", "pkg/"}, "", "/game.zip", 2, "", ""},
        {"NewDirectoryWithSlash", {"--no-resolve", "-o", "fresh/"}, "", "/game.zip", 2, "", ""},
        {"CurrentDirectory", {"--no-resolve", "-o", "."}, "pkg", "/game.zip", 2, "", ""},
        {"Completes", {"--no-resolve", "-o", "pkg/game.zip"}, "", "/game.zip", 0, "", "pkg/game.zip"},
        {"Http404",
         {"--no-resolve", "-o", "pkg/game.zip"},
         "",
         "/e404.zip",
         1,
         prog + ReasonPhrase(Reason::HttpStatus) + "404",
         ""},
        {"ConnectionRefused",
         {"--no-resolve", "-o", "pkg/game.zip"},
         "",
         "",
         1,
         prog + ReasonPhrase(Reason::ConnectionRefused),
         ""},
        {"CannotWrite",
         {"--no-resolve", "-o", "blocker/game.zip"},
         "",
         "/game.zip",
         1,
         prog + ReasonPhrase(Reason::CannotWrite),
         ""},
        {"SizeGivenMatches",
         {"--no-resolve", "--size", "307200", "-o", "pkg/game.zip"},
         "",
         "/game.zip",
         0,
         "",
         "pkg/game.zip"},
        {"SizeGivenDiffers",
         {"--no-resolve", "--size", "307201", "-o", "pkg/game.zip"},
         "",
         "/game.zip",
         1,
         prog + ReasonPhrase(Reason::MirrorsDiffer),
         ""},
    };
}

INSTANTIATE_TEST_SUITE_P(Fetch, FetchTable, ::testing::ValuesIn(FetchRows()),
                         [](const ::testing::TestParamInfo<FetchCase>& param) {
                             return std::string(param.param.name);
                         });

// ---- one file, one download ----

class TargetLock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetEngineSettings().statusPeriodMs = 200;
        mirror.AddFile("/game.zip", size, kSeed);
        MirrorFault slow;
        slow.rateLimit = size / 3;
        mirror.SetFault("/game.zip", slow);
        fs::create_directories(dir.path() / "pkg");
        target = dir / "pkg/game.zip";
    }
    // Starts the slow download in this process and waits until it writes.
    void StartFirst()
    {
        EngineReports::Clear();
        ASSERT_EQ(StartDownloadTask({mirror.Url("/game.zip")}, target, &EngineReports::Callback, 0, false),
                  0);
        ASSERT_TRUE(WaitUntil([] { return EngineReports::Percent() > 0.05; }, kBound)) << "no progress";
    }
    void ExpectFirstCompletes()
    {
        DownloadProgress last;
        ASSERT_TRUE(WaitUntil([&] { return EngineReports::Final(last); }, kBound));
        EXPECT_TRUE(WaitEngineIdle(kBound));
        EXPECT_EQ(last.status, Completed) << last.text;
        EXPECT_TRUE(ReadFile(target) == TestMirror::Generate(size, kSeed))
            << "the file differs from the server's";
    }

    EngineDefaultsGuard settings;
    TestMirror mirror;
    TempDir dir;
    std::string target;
    const int64_t size = 2 * kMiB;
};

TEST_F(TargetLock, ASecondTaskOnTheSameFileIsRefused)
{
    StartFirst();
    std::string spelled = (dir.path() / "pkg/./../pkg/game.zip").string();
    EXPECT_EQ(StartDownloadTask({mirror.Url("/game.zip")}, spelled, &EngineReports::Callback, 0, false), -1);
    ExpectFirstCompletes();
}

TEST_F(TargetLock, ASecondProcessEndsAtOnceTouchingNothing)
{
    StartFirst();
    FetchResult second =
        RunFetch({"--no-resolve", "-o", target, mirror.Url("/game.zip")}, dir.path().string());
    EXPECT_EQ(second.exitCode, 1) << second.err;
    EXPECT_EQ(second.LastErrLine().rfind(std::string("orvane-fetch: ") + ReasonPhrase(Reason::TargetBusy), 0),
              0u)
        << second.err;
    ExpectFirstCompletes();
}

#ifndef _WIN32
// The target's folder moves away mid-download (a game folder moved to
// another disk) and a link is left in its place, or the data file is
// replaced by a link to another file: orvane-fetch still ends, with the
// exact file where the target's path leads or with a plain reason, and the
// file a link leads to keeps its bytes.
TEST(FetchPathsChange, EndsWithTheFileOrAReason)
{
    for (bool folderMoved : {true, false}) {
        SCOPED_TRACE(folderMoved ? "folder moved" : "data file replaced by a link");
        TestMirror mirror;
        TempDir dir;
        const int64_t size = 2 * kMiB;
        mirror.AddFile("/game.zip", size, kSeed);
        MirrorFault slow;
        slow.rateLimit = 512 * 1024;
        mirror.SetFault("/game.zip", slow);
        fs::create_directories(dir.path() / "pkg");
        WriteFile(dir / "victim", "precious");
        FetchResult result;
        std::thread fetch([&] {
            result = RunFetch({"--no-resolve", "-o", "pkg/game.zip", mirror.Url("/game.zip")},
                              dir.path().string());
        });
        // Changed once bytes are written into the data file.
        const bool written = WaitUntil(
            [&] {
                std::error_code ignored;
                return mirror.Stats("/game.zip").bodyBytes > 0 &&
                       fs::file_size(dir.path() / "pkg/game.zip.at", ignored) > 0;
            },
            kBound);
        if (written && folderMoved) {
            fs::rename(dir.path() / "pkg", dir.path() / "moved");
            fs::create_directory_symlink(dir.path() / "moved", dir.path() / "pkg");
        } else if (written) {
            fs::remove(dir.path() / "pkg/game.zip.at");
            fs::create_symlink(dir.path() / "victim", dir.path() / "pkg/game.zip.at");
        }
        fetch.join();
        ASSERT_TRUE(written) << "the download never wrote";
        ASSERT_NE(result.exitCode, -1) << "orvane-fetch did not end within " << kBound.count() << " s";
        if (result.exitCode == 0) {
            EXPECT_TRUE(ReadFile(dir / "pkg/game.zip") == TestMirror::Generate(size, kSeed));
        } else {
            EXPECT_EQ(result.exitCode, 1) << result.err;
            EXPECT_EQ(result.LastErrLine().rfind("orvane-fetch: ", 0), 0u) << result.err;
        }
        EXPECT_EQ(ReadFile(dir / "victim"), "precious");
    }
}
#endif

#ifndef _WIN32
TEST(FetchOutput, AClosedStandardOutputNeitherKillsNorSilencesTheRun)
{
    TestMirror mirror;
    TempDir dir;
    // Slow enough for several progress lines (one a second) whatever the
    // load: 512 KiB at 128 KiB/s a connection, one more connection a second.
    const int64_t size = 512 * 1024;
    mirror.AddFile("/game.zip", size, kSeed);
    MirrorFault slow;
    slow.rateLimit = 128 * 1024;
    mirror.SetFault("/game.zip", slow);
    FetchResult result =
        RunFetch({"--no-resolve", "-o", "game.zip", mirror.Url("/game.zip")}, dir.path().string(), "closed");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("standard output is closed"), std::string::npos) << result.err;
    EXPECT_TRUE(ReadFile(dir / "game.zip") == TestMirror::Generate(size, kSeed));
}
#endif

}  // namespace
