// orvane-fetch: the download engine on the command line.
//
//   orvane-fetch [--limit BYTES_PER_SECOND] [--no-resolve] [--log] -o TARGET URL...
//
// Prints one line per progress report. Exit status 0 only after the engine
// reported the file complete; otherwise 1, with the reason as the last line
// on standard error ("orvane-fetch: <reason>"), or 2 for a target that names
// a directory. Ctrl-C (or SIGTERM) stops the download, waits for the engine
// to wind down and leaves the resume record, so the same command continues
// later (exit status 130).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DownloadEngine.h"
#include "EngineStats.h"

namespace {

volatile sig_atomic_t g_interrupted = 0;
std::atomic<bool> g_completed{false};
std::atomic<bool> g_printLog{false};
std::mutex g_reasonLock;
std::string g_reason;  // text of the last Stopped or Failed report

void OnSignal(int)
{
    g_interrupted = 1;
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
    int connections = p->status == Downloading ? static_cast<int>(GetEngineStats().activeTransfers) : 0;
    if (p->totalSize < 0) {
        printf("%-11s no mirror offers the file\n", StatusName(p->status));
    } else {
        uint64_t total = static_cast<uint64_t>(p->totalSize);
        uint64_t done = total >= p->leftSize ? total - p->leftSize : 0;
        printf("%-11s %5.1f%%  %s / %s  %s/s  %d connection%s\n", StatusName(p->status), p->percent * 100,
               Size(static_cast<double>(done)).c_str(), Size(static_cast<double>(total)).c_str(),
               Size(p->speed).c_str(), connections, connections == 1 ? "" : "s");
    }
    fflush(stdout);
}

// True when the target names a directory (existing, or by its form), which
// cannot become the downloaded file.
bool NamesDirectory(const std::string& target)
{
    if (target.back() == '/' || target == "." || target == "..")
        return true;
    size_t slash = target.rfind('/');
    std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
    if (last == "." || last == "..")
        return true;
    struct stat info;
    return stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int Usage(const char* program)
{
    fprintf(stderr,
            "usage: %s [--limit BYTES_PER_SECOND] [--no-resolve] [--log] -o TARGET URL...\n"
            "  --limit N     receive at most N bytes per second in total (0 = no limit)\n"
            "  --no-resolve  use the URLs as given instead of following their redirects first\n"
            "  --log         print the engine's diagnostic lines on standard error\n",
            program);
    return 64;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string target;
    std::vector<std::string> urls;
    long long limit = 0;
    bool resolve = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-o" && i + 1 < argc) {
            target = argv[++i];
        } else if (arg == "--limit" && i + 1 < argc) {
            char* end = nullptr;
            limit = strtoll(argv[++i], &end, 10);
            if (*end || limit < 0 || limit > 0x7FFFFFFF)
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
                target.c_str(), target.c_str(), target.back() == '/' ? "" : "/");
        return 2;
    }

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    DownloadLogHook = &OnLog;
    StartDownloadTask(urls, target, &OnProgress, static_cast<int>(limit), resolve);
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
        reason = stopSent ? "stopped; run the same command again to continue" : "stopped";
    fprintf(stderr, "orvane-fetch: %s\n", reason.c_str());
    return g_interrupted ? 130 : 1;
}
