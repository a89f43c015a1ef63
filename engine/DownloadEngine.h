// The download engine's public face: start, stop and poll download tasks by
// their target path. Reports arrive through the callback on the task's own
// worker thread, in this order:
//   normal download:            Downloading ..., Completed, Ended
//   stopped, or ranges failed:  Downloading ..., Stopped, Ended
//   stopped before a mirror answered:  Stopped only (all numbers zero)
//   no usable mirror:           Failed only (totalSize -1)
//   data file cannot be created: Failed only (totalSize the file's size)
//   piece hashes that do not fit the size: Failed only (totalSize -1)
//   ranges that do not fit the size:       Failed only (totalSize -1)
// Stopped and Failed reports carry their reason as a code (`reason`, see
// EngineCommon.h) with its `detail`, and both in words in `text`; a stop the
// caller asked for carries none. While the engine waits because a server
// asked it to (Retry-After), a Downloading report says so (Reason::AskedWait,
// text "the server asks to wait N s"); before a mirror answered,
// such a report carries no figures (totalSize -1) and may precede any of the
// endings above.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EngineCommon.h"

// The file's SHA-256 piece by piece, from a signed manifest: one digest for
// each `length` bytes in file order (the last piece may be shorter).
struct PieceHashes {
    uint64_t length = 0;
    std::vector<std::array<unsigned char, 32>> sha256;
    bool Empty() const { return length == 0 || sha256.empty(); }
};

// What a download is asked to do. Every input of a task is a field here.
struct DownloadRequest {
    std::vector<std::string> urls;  // the mirrors, in order of preference
    std::string targetPath;         // the file to make; tasks are told apart by the file it names
    DownloadProgressCallback callback = nullptr;
    int64_t speedLimit = 0;         // total receive limit of all connections, bytes per second; 0 = none
    int64_t expectedSize = -1;      // the size the caller knows the file has; -1 = unknown
    bool resolveRedirects = false;  // replace each URL by the end of its redirect chain first
    // TLS: a file of trusted certificates used instead of the system's store ("" = the system's).
    std::string caFile;
    // The proxy for each address, asked before every request from the
    // task's threads (so it must be safe to call from several at once):
    // "" = directly; no answer, or no function = from the environment.
    std::function<std::optional<std::string>(const std::string& url)> proxyFor;
    // Piece checks (with expectedSize, and exactly the pieces that size
    // makes): each piece is hashed as its bytes are written, a piece that
    // does not match is fetched again from another mirror (a mirror that
    // sends wrong pieces again is dropped, a piece that every
    // usable mirror sent wrong ends the task), and a resumed download keeps
    // only pieces that matched. Completed then means that every byte of the
    // file matched its hash as it was written: a caller holding signed
    // hashes need not read the file again. Empty = no checks.
    PieceHashes pieces;
    // Only these byte ranges of the file, each [first, last] inclusive, in
    // file order, disjoint, inside expectedSize (which a ranged request must
    // give). Empty = the whole file. The data file is made at the file's full
    // size without reserving its blocks (sparse where the system allows);
    // bytes outside the ranges read as zero. Completed then means every byte
    // of every range was written and (with rangeCheck) passed it; the data
    // file is renamed to the target as for a whole download. Reports count
    // the ranges' bytes: totalSize is their sum. Not together with pieces.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    // With ranges: called on one of the task's threads when a range has been
    // written whole and its bytes can be read from the data file
    // (DataFilePath(targetPath)); false = its bytes are wrong: the range is
    // fetched again from another mirror (every mirror that wrote part of it
    // counts one bad piece, and after kBadPieceLimit is no longer used) and a
    // range that every usable mirror sent wrong ends the task with a reason.
    // May be called for different ranges at once. Ranges that an interrupted
    // run finished are checked again by the run that resumes it.
    std::function<bool(uint64_t first, uint64_t last)> rangeCheck;
};

// Starts the download and returns at once: 0 when started, -1 when refused
// because a task of this process holds the same file (nothing is reported
// then). Resolving redirects happens on the task's own thread, bounded in
// time and ended by a stop. Another process holding the file ends the task
// with Reason::TargetBusy. An interrupted download of the same
// file resumes from its record beside the file.
int StartDownloadTask(const DownloadRequest& request);
// The same with the positional inputs of earlier callers.
int StartDownloadTask(std::vector<std::string> urls, const std::string& targetPath,
                      DownloadProgressCallback callback, int speedLimit, bool resolveRedirects);

// Asks the task for targetPath to stop; returns without waiting. Also a task
// whose path leads elsewhere by now (a folder on the way was moved) stops
// when given the path it was started with.
void StopDownloadTask(const std::string& targetPath);

// Changes the receive limit of the task for targetPath (bytes per second, the
// whole task's budget that its connections share; 0 = none): the task shares
// it out at once and each connection applies its share at its next pass.
// Returns 0 when such a task runs, -1 when none does (nothing changes then).
int SetDownloadSpeedLimit(const std::string& targetPath, int64_t bytesPerSecond);

// 1 when no task is registered or every registered task has released its
// connections, else 0.
int IsAllTasksDone();

// Engine-internal: called by a task's worker after its download has ended,
// with the key the task was registered under (SameFileKey at its start).
void RemoveDownloadTask(const std::string& key);

// Diagnostics for tools and tests: the number of registered tasks, and
// whether the transfer library's global state is set up by the engine.
int GetRegisteredTaskCount();
bool IsTransferLibraryReady();
