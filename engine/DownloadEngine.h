// The download engine's public face: start, stop and poll download tasks by
// their target path. Reports arrive through the callback on the task's own
// worker thread, in this order:
//   normal download:            Downloading ..., Completed, Ended
//   stopped, or ranges failed:  Downloading ..., Stopped, Ended
//   stopped before a mirror answered:  Stopped only (all numbers zero)
//   no usable mirror:           Failed only (totalSize -1)
//   data file cannot be created: Failed only (totalSize the file's size)
// Stopped and Failed reports carry their reason in `text` (see
// EngineCommon.h); a stop the caller asked for carries none.
#pragma once

#include <string>
#include <vector>

#include "EngineCommon.h"

// Starts downloading `targetPath` from the mirrors in `urls` and returns 0 at
// once. speedLimit is the total receive limit in bytes per second (0 = none);
// with resolveRedirects each URL is first replaced by the end of its redirect
// chain (all at once on the task's own thread, bounded in time, ended by a
// stop). A start for a
// path whose task is still registered is ignored. An interrupted download of
// the same path resumes from its record beside the file.
int StartDownloadTask(std::vector<std::string> urls, const std::string& targetPath,
                      DownloadProgressCallback callback, int speedLimit, bool resolveRedirects);

// Asks the task for targetPath to stop; returns without waiting.
void StopDownloadTask(const std::string& targetPath);

// 1 when no task is registered or every registered task has released its
// connections, else 0.
int IsAllTasksDone();

// Engine-internal: called by a task's worker after its download has ended.
void RemoveDownloadTask(const std::string& targetPath);

// Diagnostics for tools and tests: the number of registered tasks, and
// whether the transfer library's global state is set up by the engine.
int GetRegisteredTaskCount();
bool IsTransferLibraryReady();
