// orvane-fetch: the download engine on the command line.
//
//   orvane-fetch [--limit BYTES_PER_SECOND] [--no-resolve] [--log] -o TARGET URL...
//
// Prints one line per progress report. Exit status 0 only when the file is
// complete. Ctrl-C (or SIGTERM) stops the download, waits for the engine to
// wind down and leaves the resume record, so the same command continues later.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DownloadEngine.h"

namespace {

volatile sig_atomic_t g_interrupted = 0;
std::atomic<int> g_lastStatus{0};
std::atomic<bool> g_printLog{false};
// Connections counted from the engine's per-pass lines, which precede each report.
std::atomic<int> g_passConnections{0};
std::atomic<int> g_connections{0};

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
    case Downloading: return "downloading";
    case Stopped: return "stopped";
    case Completed: return "completed";
    case Failed: return "failed";
    case Ended: return "ended";
    default: return "?";
    }
}

void OnLog(const char* line)
{
    if (strstr(line, ")---------->") && !strstr(line, "(Total)")) {
        // "... status(N)": 1 ready and 2 stopping are connections at work.
        const char* status = strstr(line, "status(");
        if (status && (status[7] == '1' || status[7] == '2'))
            g_passConnections++;
    } else if (strstr(line, "(Total)---------->")) {
        g_passConnections = 0;
    }
    if (g_printLog)
        fputs(line, stderr);
}

void OnProgress(const DownloadProgress* p)
{
    g_lastStatus = p->status;
    if (p->status == Downloading)
        g_connections = g_passConnections.load();
    else
        g_connections = 0;
    if (p->status == Ended)
        return;
    if (p->totalSize < 0) {
        printf("%-11s no mirror offers the file\n", StatusName(p->status));
    } else {
        uint64_t total = static_cast<uint64_t>(p->totalSize);
        uint64_t done = total >= p->leftSize ? total - p->leftSize : 0;
        printf("%-11s %5.1f%%  %s / %s  %s/s  %d connection%s\n", StatusName(p->status), p->percent * 100,
               Size(static_cast<double>(done)).c_str(), Size(static_cast<double>(total)).c_str(),
               Size(p->speed).c_str(), g_connections.load(), g_connections.load() == 1 ? "" : "s");
    }
    fflush(stdout);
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
            fprintf(stderr, "stopping; run the same command again to continue\n");
            StopDownloadTask(target);
            stopSent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    DownloadLogHook = nullptr;
    if (g_lastStatus == Completed || (g_lastStatus == Ended && !stopSent && access(target.c_str(), F_OK) == 0))
        return 0;
    return g_interrupted ? 130 : 1;
}
