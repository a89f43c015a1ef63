/*
 * Runs one engine download to its end on the calling thread. Reports arrive in OnDownloadReport,
 * which stores them in a process-wide DownloadWait under its lock and wakes RunEngineDownload;
 * that loop copies the state out, shows progress and passes on a stop request. FetchArchiveRanges
 * puts a repair request through it and turns a bad end into a reason text. Because the state is
 * shared, a second download must not start before the first call has returned.
 */
#include "EngineWait.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Manifest.h"
#include "PackageDownload.h"
#include "PackageTrust.h"
#include "SupportLog.h"

namespace {

// The lock guards the fields below it. An outcome of 0 means no final report yet, which keeps the
// waiting loop going.
struct DownloadWait {
    std::mutex lock;
    std::condition_variable changed;
    bool fresh = false;  // a Downloading report not yet shown
    DownloadProgress last;
    int32_t outcome = 0;  // Completed, Stopped or Failed once the download is over
    std::string reason;
    Reason code = Reason::None;
    std::string detail;
    int64_t totalSize = 0;
};

DownloadWait& Waiting()
{
    static DownloadWait* wait = new DownloadWait;  // engine threads may report while the program ends
    return *wait;
}

void OnDownloadReport(const DownloadProgress* report)
{
    if (!report)
        return;
    DownloadWait& wait = Waiting();
    std::lock_guard<std::mutex> guard(wait.lock);
    // A newer progress report overwrites one not yet shown, so a slow reader gets just the latest.
    // A status outside these four changes no field.
    if (report->status == Downloading) {
        wait.last = *report;
        wait.fresh = true;
    } else if (report->status == Completed || report->status == Stopped || report->status == Failed) {
        wait.outcome = report->status;
        wait.reason = report->text;
        wait.code = report->reason;
        wait.detail = report->detail;
        wait.totalSize = report->totalSize;
    }
    wait.changed.notify_all();
}

}  // namespace

EngineDownloadEnd RunEngineDownload(DownloadRequest request,
                                    const std::function<void(const DownloadProgress&)>& show,
                                    const std::function<bool()>& stopWanted)
{
    DownloadWait& wait = Waiting();
    {
        // Must precede the start: an outcome left by an earlier download would end the loop at
        // once. The stale `last` does no harm, as it is shown only when `fresh` is set.
        std::lock_guard<std::mutex> guard(wait.lock);
        wait.fresh = false;
        wait.outcome = 0;
        wait.reason.clear();
        wait.code = Reason::None;
        wait.detail.clear();
    }
    request.callback = OnDownloadReport;
    EngineDownloadEnd end;
    if (StartDownloadTask(request) != 0) {
        end.reason = kReasonTargetBusy;
        end.code = Reason::TargetBusy;
        return end;
    }
    bool stopAsked = false;
    for (;;) {
        DownloadProgress shown;
        bool fresh = false;
        {
            std::unique_lock<std::mutex> guard(wait.lock);
            // The 200 ms limit lets stopWanted be asked even while the engine is silent; the
            // predicate catches a report that came before the wait began.
            wait.changed.wait_for(guard, std::chrono::milliseconds(200),
                                  [&] { return wait.fresh || wait.outcome != 0; });
            fresh = wait.fresh;
            wait.fresh = false;
            shown = wait.last;
            end.outcome = wait.outcome;
            end.reason = wait.reason;
            end.code = wait.code;
            end.detail = wait.detail;
            end.totalSize = wait.totalSize;
        }
        // Runs outside the lock, so a slow `show` does not hold up engine threads in
        // OnDownloadReport. Progress copied together with the outcome is still shown before the
        // loop ends.
        if (fresh && show)
            show(shown);
        if (end.outcome != 0)
            break;
        // Asked for once; the loop then keeps waiting for the engine's final report.
        if (!stopAsked && stopWanted && stopWanted()) {
            StopDownloadTask(request.targetPath);
            stopAsked = true;
        }
    }
    // The task saves its resume record and leaves the engine right after its
    // last report: the caller goes on only after that (10 s at most), looking
    // often, as the wait adds to every download's end.
    for (int i = 0; i < 2000 && GetRegisteredTaskCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return end;
}

bool FetchArchiveRanges(const std::string& packageUrl, const VerifiedManifest& manifest,
                        const ByteRanges& ranges, const std::string& target, const RangeCheck& check,
                        const std::function<void(const DownloadProgress&)>& show,
                        const std::function<bool()>& stopWanted, std::string& reason, EngineDownloadEnd& end)
{
    uint64_t bytes = 0;
    // Both ends of a range count: 0 to 99 is 100 bytes.
    for (const auto& range : ranges)
        bytes += range.second - range.first + 1;
    SupportLog("fetching %llu range(s), %llu bytes, of the %llu-byte archive",
               static_cast<unsigned long long>(ranges.size()), static_cast<unsigned long long>(bytes),
               static_cast<unsigned long long>(manifest.manifest.size));
    const RangeCheck logged = [&check](const std::string& file, uint64_t first, uint64_t last) {
        const bool whole = check(file, first, last);
        if (!whole)
            SupportLog(
                "bytes %llu-%llu of the archive do not hold the entries the manifest names: fetched again",
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(last));
        return whole;
    };
    DownloadRequest request = RepairDownloadRequest(packageUrl, manifest, ranges, target, logged);
    request.targetPath = target;
    if (request.urls.empty()) {
        end = EngineDownloadEnd();
        reason = "no mirror to download from";
        return false;
    }
    end = RunEngineDownload(request, show, stopWanted);
    if (end.outcome == Completed)
        return true;
    // With the reason "HTTP 404" this reads "the download failed: HTTP 404"; an empty reason gives
    // "the download failed (stopped)".
    reason = "the download failed" + (end.reason.empty() ? std::string(" (stopped)") : ": " + end.reason);
    return false;
}
