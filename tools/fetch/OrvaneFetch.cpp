// orvane-fetch: the download engine on the command line.
//
//   orvane-fetch [--limit BYTES_PER_SECOND] [--size BYTES] [--no-resolve] [--log] -o TARGET URL...
//
// Prints one line per progress report. Exit status 0 only after the engine
// reported the file complete; otherwise 1, with the reason as the last line
// on standard error ("orvane-fetch: <reason>"), or 2 for a target that names
// a directory. Ctrl-C (or SIGTERM) stops the download, waits for the engine
// to wind down and leaves the resume record, so the same command continues
// later (exit status 130). On Windows Ctrl-C, Ctrl-Break and closing the
// console do the same; names and texts are UTF-8 there too.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DownloadEngine.h"
#include "EngineStats.h"

namespace {

std::atomic<bool> g_interrupted{false};  // set by a signal handler or the console's thread
std::atomic<bool> g_completed{false};
std::atomic<bool> g_printLog{false};
std::atomic<bool> g_outputClosed{false};  // standard output went away (a closed pipe): progress is not shown
std::mutex g_reasonLock;
std::string g_reason;  // text of the last Stopped or Failed report

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD)
{
    g_interrupted = true;
    return TRUE;  // handled: the main loop winds the download down
}

// The command line as UTF-8, whatever the system's code page: the narrow argv
// would turn characters outside that code page into question marks.
std::vector<std::string> Arguments(int argc, char** argv)
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    for (int i = 0; i < count; ++i) {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &arg[0], bytes, nullptr, nullptr);
        arg.pop_back();  // the terminating NUL
        args.push_back(arg);
    }
    LocalFree(wide);
    return args;
}

void StopOnInterrupt()
{
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    // Progress lines and reasons are UTF-8.
    SetConsoleOutputCP(CP_UTF8);
}
#else
void OnSignal(int)
{
    g_interrupted = true;
}

std::vector<std::string> Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void StopOnInterrupt()
{
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader that goes away (| head -1) must not end the download
    // silently: writes then fail with EPIPE and are given up instead.
    signal(SIGPIPE, SIG_IGN);
}
#endif

bool IsSeparator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

std::string Size(double bytes)
{
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

const char* StatusName(int status)
{
    switch (status) {
    case Downloading:
        return "downloading";
    case Stopped:
        return "stopped";
    case Completed:
        return "completed";
    case Failed:
        return "failed";
    case Ended:
        return "ended";
    default:
        return "?";
    }
}

void OnLog(const char* line)
{
    if (g_printLog)
        fputs(line, stderr);
}

void OnProgress(const DownloadProgress* p)
{
    if (p->status == Completed)
        g_completed = true;
    if (p->status == Stopped || p->status == Failed) {
        std::lock_guard<std::mutex> guard(g_reasonLock);
        g_reason = p->text;
    }
    if (p->status == Ended)
        return;
    if (g_outputClosed)
        return;
    int connections = p->status == Downloading ? static_cast<int>(GetEngineStats().activeTransfers) : 0;
    if (p->status == Failed) {
        // Nothing was fetched: no figures that could read as a finished file.
        printf("%-11s %s\n", StatusName(p->status), p->text.c_str());
    } else if (p->totalSize < 0) {
        printf("%-11s no mirror offers the file\n", StatusName(p->status));
    } else {
        uint64_t total = static_cast<uint64_t>(p->totalSize);
        uint64_t done = total >= p->leftSize ? total - p->leftSize : 0;
        printf("%-11s %5.1f%%  %s / %s  %s/s  %d connection%s\n", StatusName(p->status), p->percent * 100,
               Size(static_cast<double>(done)).c_str(), Size(static_cast<double>(total)).c_str(),
               Size(p->speed).c_str(), connections, connections == 1 ? "" : "s");
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        g_outputClosed = true;
        fprintf(stderr,
                "orvane-fetch: standard output is closed; the download goes on without progress lines\n");
    }
}

// True when the target names a directory (existing, or by its form), which
// cannot become the downloaded file.
bool NamesDirectory(const std::string& target)
{
    if (IsSeparator(target.back()) || target == "." || target == "..")
        return true;
    size_t slash = target.size();
    while (slash > 0 && !IsSeparator(target[slash - 1]))
        --slash;
    std::string last = target.substr(slash);
    if (last == "." || last == "..")
        return true;
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::u8path(target), error);
}

bool FileExistsHere(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::u8path(path), error);
}

int Usage(const char* program)
{
    fprintf(stderr,
            "usage: %s [--limit BYTES_PER_SECOND] [--size BYTES] [--no-resolve] [--log] -o TARGET URL...\n"
            "  --limit N     receive at most N bytes per second in total (0 = no limit)\n"
            "  --size N      the file has N bytes: mirrors that offer another size are not used\n"
            "  --no-resolve  use the URLs as given instead of following their redirects first\n"
            "  --log         print the engine's diagnostic lines on standard error\n",
            program);
    return 64;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args = Arguments(argc, argv);
    std::string target;
    std::vector<std::string> urls;
    long long limit = 0;
    long long size = -1;
    bool resolve = true;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-o" && i + 1 < args.size()) {
            target = args[++i];
        } else if (arg == "--limit" && i + 1 < args.size()) {
            char* end = nullptr;
            limit = strtoll(args[++i].c_str(), &end, 10);
            if (*end || limit < 0 || limit > 0x7FFFFFFF)
                return Usage(argv[0]);
        } else if (arg == "--size" && i + 1 < args.size()) {
            char* end = nullptr;
            size = strtoll(args[++i].c_str(), &end, 10);
            if (*end || args[i].empty() || size < 0)
                return Usage(argv[0]);
        } else if (arg == "--no-resolve") {
            resolve = false;
        } else if (arg == "--log") {
            g_printLog = true;
        } else if (arg == "-h" || arg == "--help") {
            Usage(argv[0]);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage(argv[0]);
        } else {
            urls.push_back(arg);
        }
    }
    if (target.empty() || urls.empty())
        return Usage(argv[0]);
    if (NamesDirectory(target)) {
        fprintf(stderr,
                "orvane-fetch: %s is a directory; give the path of the file to write, e.g. -o %s%sFILE\n",
                target.c_str(), target.c_str(), IsSeparator(target.back()) ? "" : "/");
        return 2;
    }

    StopOnInterrupt();

    DownloadLogHook = &OnLog;
    DownloadRequest request;
    request.urls = urls;
    request.targetPath = target;
    request.callback = &OnProgress;
    request.speedLimit = limit;
    request.expectedSize = size;
    request.resolveRedirects = resolve;
    if (StartDownloadTask(request) != 0) {
        fprintf(stderr, "orvane-fetch: %s: %s\n", kReasonTargetBusy, target.c_str());
        return 1;
    }
    bool stopSent = false;
    while (GetRegisteredTaskCount() != 0) {
        if (g_interrupted && !stopSent) {
            fprintf(stderr, "stopping ...\n");
            StopDownloadTask(target);
            stopSent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    DownloadLogHook = nullptr;
    if (g_completed)
        return 0;
    std::string reason;
    {
        std::lock_guard<std::mutex> guard(g_reasonLock);
        reason = g_reason;
    }
    if (reason.empty())
        reason = "stopped";
    // Only a saved record lets the same command continue.
    if (FileExistsHere(target + ".at.cfg2"))
        reason += "; run the same command again to continue";
    fprintf(stderr, "orvane-fetch: %s\n", reason.c_str());
    return g_interrupted ? 130 : 1;
}
