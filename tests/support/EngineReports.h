// The reports of engine downloads, collected from the task threads that send
// them, and waiting for the engine to go idle.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "DownloadEngine.h"
#include "EngineCommon.h"
#include "EngineStats.h"
#include "Wait.h"

// Reports arrive on task threads through a plain function pointer, so the
// collector is static: pass &EngineReports::Callback to StartDownloadTask.
class EngineReports
{
public:
    static void Callback(const DownloadProgress* progress)
    {
        std::lock_guard<std::mutex> guard(Lock());
        State& state = Stored();
        state.list.push_back(*progress);
        if (progress->status == Downloading)
            state.mostTransfers = std::max(state.mostTransfers, GetEngineStats().activeTransfers);
    }
    static void Clear()
    {
        std::lock_guard<std::mutex> guard(Lock());
        Stored() = State{};
    }
    static std::vector<DownloadProgress> Get()
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Stored().list;
    }
    // The statuses in order, a run of Downloading reports counted once.
    static std::vector<int> Statuses()
    {
        std::vector<int> out;
        for (const DownloadProgress& p : Get())
            if (out.empty() || p.status != Downloading || out.back() != Downloading)
                out.push_back(p.status);
        return out;
    }
    // The first report with this status (a zeroed record when none).
    static DownloadProgress First(int status)
    {
        for (const DownloadProgress& p : Get())
            if (p.status == status)
                return p;
        return DownloadProgress{};
    }
    static bool Has(int status)
    {
        for (const DownloadProgress& p : Get())
            if (p.status == status)
                return true;
        return false;
    }
    // The first report that ends the download (Completed, Stopped or Failed).
    static bool Final(DownloadProgress& out)
    {
        for (const DownloadProgress& p : Get()) {
            if (p.status == Completed || p.status == Stopped || p.status == Failed) {
                out = p;
                return true;
            }
        }
        return false;
    }
    // The percent of the latest report, 0 before any.
    static double Percent()
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Stored().list.empty() ? 0 : Stored().list.back().percent;
    }
    // The most getters at work seen by a Downloading report.
    static int64_t MostTransfers()
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Stored().mostTransfers;
    }

private:
    struct State {
        std::vector<DownloadProgress> list;
        int64_t mostTransfers = 0;
    };
    // Never destroyed: a task thread may still report while the process exits.
    static std::mutex& Lock()
    {
        static std::mutex* lock = new std::mutex;
        return *lock;
    }
    static State& Stored()
    {
        static State* state = new State;
        return *state;
    }
};

// True once no download task is registered any more, false after `timeout`.
inline bool WaitEngineIdle(std::chrono::duration<double> timeout = std::chrono::seconds(60))
{
    return WaitUntil([] { return GetRegisteredTaskCount() == 0; }, timeout);
}

// Starts a download with the collector above and waits for it to end and for
// the engine to let go of it. An empty string, or what went wrong.
inline std::string RunDownloadToEnd(const DownloadRequest& request,
                                    std::chrono::duration<double> timeout = std::chrono::seconds(60))
{
    EngineReports::Clear();
    if (StartDownloadTask(request) != 0)
        return "the engine refused the download";
    if (!WaitUntil([] { return EngineReports::Has(Ended) || EngineReports::Has(Failed); }, timeout))
        return "the download never ended";
    if (!WaitEngineIdle())
        return "the engine still holds the download";
    return std::string();
}
