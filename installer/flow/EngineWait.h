// One engine download waited for on the calling thread, shared by the quiet
// install and the repair worker: the engine reports on its own threads
// through a plain function, so one such download runs at a time in the
// process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "DownloadEngine.h"
#include "Repair.h"

struct VerifiedManifest;

struct EngineDownloadEnd {
    int32_t outcome = 0;         // Completed, Stopped or Failed; 0: the task did not start
    std::string reason;          // the engine's reason (EngineCommon.h), empty for a stop asked for
    Reason code = Reason::None;  // the same as a code (ReasonTable.h) and what follows its phrase
    std::string detail;
    int64_t totalSize = 0;  // -1: no mirror reported a size
};

// Starts `request` (its callback is set here) and waits for its end; `show`
// (may be null) gets each progress report on this thread, and `stopWanted`
// (may be null) is asked every fifth of a second whether to stop the task.
// Returns once the task has left the engine (or after ten seconds of waiting
// for that).
EngineDownloadEnd RunEngineDownload(DownloadRequest request,
                                    const std::function<void(const DownloadProgress&)>& show,
                                    const std::function<bool()>& stopWanted);

// The ranges of the offered archive into `target` through the engine, from
// the manifest's mirrors, each range checked by `check` as it is whole (one
// whose entries fail comes again from another mirror, and the log says so).
// The RangeFetcher of both roads; `end` tells how the download ended.
bool FetchArchiveRanges(const std::string& packageUrl, const VerifiedManifest& manifest,
                        const ByteRanges& ranges, const std::string& target, const RangeCheck& check,
                        const std::function<void(const DownloadProgress&)>& show,
                        const std::function<bool()>& stopWanted, std::string& reason, EngineDownloadEnd& end);
