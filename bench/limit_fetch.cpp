// The speed limit held over time, for bench/limit.py: one download whose limit
// changes while it runs (SetDownloadSpeedLimit, as the download window's
// control does), and the rate that arrived in each 10-second window of each
// phase, against that phase's limit.
//
//   limit_fetch -o OUT URL RATE:SECONDS...
//
// RATE in bytes per second (0 = none). The first phase's limit is the
// request's; each later one is set at its phase's start, and its first window
// begins there. Prints one line per window: "phase limit start_s rate deviation".
// Exit status 0 when every phase was measured (the download then stops).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DownloadEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

// (seconds since the start, bytes done) at each report.
std::mutex g_lock;
std::vector<std::pair<double, double>> g_samples;
Clock::time_point g_start;
int g_final = 0;

void OnProgress(const DownloadProgress* p)
{
    const double at = std::chrono::duration<double>(Clock::now() - g_start).count();
    std::lock_guard<std::mutex> guard(g_lock);
    if (p->status == Downloading && p->totalSize > 0)
        g_samples.push_back({at, static_cast<double>(p->totalSize) - static_cast<double>(p->leftSize)});
    if (p->status == Completed || p->status == Stopped || p->status == Failed)
        g_final = p->status;
}

// Bytes done at `t`, between the reports on either side of it; -1 when no
// report came after it yet.
double DoneAt(double t)
{
    std::lock_guard<std::mutex> guard(g_lock);
    for (size_t i = 1; i < g_samples.size(); ++i) {
        const auto& a = g_samples[i - 1];
        const auto& b = g_samples[i];
        if (a.first <= t && t <= b.first)
            return a.second + (b.second - a.second) * (t - a.first) / (b.first - a.first);
    }
    return -1;
}

bool BytesArrived()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return !g_samples.empty() && g_samples.back().second > 0;
}

bool Finished()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_final != 0;
}

}  // namespace

int main(int argc, char** argv)
{
    DownloadRequest request;
    request.callback = &OnProgress;
    std::vector<std::pair<int64_t, double>> phases;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "-o") && i + 1 < argc) {
            request.targetPath = argv[++i];
        } else if (const char* colon = strchr(argv[i], ':'); colon && strncmp(argv[i], "http", 4) != 0) {
            phases.push_back({strtoll(argv[i], nullptr, 10), strtod(colon + 1, nullptr)});
        } else {
            request.urls.push_back(argv[i]);
        }
    }
    if (request.targetPath.empty() || request.urls.empty() || phases.empty()) {
        fprintf(stderr, "usage: limit_fetch -o OUT URL RATE:SECONDS...\n");
        return 2;
    }
    request.speedLimit = phases.front().first;
    g_start = Clock::now();
    if (StartDownloadTask(request) != 0)
        return 1;
    // The first phase starts once bytes arrive (the probes are not the limit's).
    while (!BytesArrived() && !Finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    double phaseStart = std::chrono::duration<double>(Clock::now() - g_start).count();
    std::vector<double> starts;
    for (size_t p = 0; p < phases.size() && !Finished(); ++p) {
        if (p > 0)
            SetDownloadSpeedLimit(request.targetPath, phases[p].first);
        starts.push_back(phaseStart);
        const double end = phaseStart + phases[p].second;
        while (std::chrono::duration<double>(Clock::now() - g_start).count() < end && !Finished())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        phaseStart = end;
    }
    // One more report after the last window's end.
    while (DoneAt(phaseStart) < 0 && !Finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    StopDownloadTask(request.targetPath);
    while (GetRegisteredTaskCount() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool whole = starts.size() == phases.size();
    for (size_t p = 0; p < starts.size(); ++p) {
        const int64_t limit = phases[p].first;
        for (double w = starts[p]; w + 10 <= starts[p] + phases[p].second + 1e-9; w += 10) {
            const double from = DoneAt(w), to = DoneAt(w + 10);
            if (from < 0 || to < 0) {
                whole = false;
                continue;
            }
            const double rate = (to - from) / 10;
            printf("%zu %lld %.1f %.0f %+.2f%%\n", p + 1, static_cast<long long>(limit), w - starts[p], rate,
                   limit > 0 ? (rate / static_cast<double>(limit) - 1) * 100 : 0.0);
        }
    }
    return whole ? 0 : 1;
}
