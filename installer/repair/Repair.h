// Carrying out a repair or update plan (RepairPlan.h) in an install folder:
// the entries to fetch come as byte ranges of the archive into a file inside
// the record folder (".orvane/partial.zip"); as each range is whole, its
// entries are inflated into their temporary files and checked (a range whose
// entries fail is refused, so the download fetches it again from another
// mirror). Once every entry is in its temporary file, each is renamed over
// its place, then the plan's removals are made, then the offered manifest
// becomes the folder's record. A run stopped half-way leaves every file
// either old or new; the next run checks again and finishes the job (the
// temporary files already checked are used without fetching them again).
#pragma once

#include <functional>
#include <string>

#include "InstalledFiles.h"
#include "RepairPlan.h"

struct VerifiedManifest;

// Checks the bytes of one whole range [first, last] in `file`; false: fetch
// them again. Called from the download's threads, several at once.
using RangeCheck = std::function<bool(const std::string& file, uint64_t first, uint64_t last)>;

// Fetches the ranges of the offered archive into `target` (the archive's
// bytes at their offsets), calling `check` for each range as it is whole.
// True once every range was fetched and accepted; false with a reason
// (English, for the log) otherwise, or when stopped.
using RangeFetcher = std::function<bool(const ByteRanges& ranges, const std::string& target,
                                        const RangeCheck& check, std::string& reason)>;

struct RepairOutcome {
    bool done = false;    // every file that could be reached is in place and the record saved
    size_t replaced = 0;  // files written (fetched or missing ones)
    size_t removed = 0;   // files of the older version removed
    std::string reason;   // why not done (English, for the log)
    // Entries neither checked nor put in place, even when done: paths that
    // leave the folder, folders that cannot be made. Not a whole repair.
    size_t leftAlone = 0;
    std::string firstLeftAlone;  // the first of them, by its name
    // Entries whose place holds something of the player's of another kind (a
    // folder where a file goes, a file or link where a folder goes), even
    // when done: left alone, never fetched, the rest of the plan carried out.
    // Every run meets them until the player moves them away.
    size_t blocked = 0;
    std::string firstBlocker;     // the first thing in the way, below the folder (native separators)
    bool folderInTheWay = false;  // it is a folder where a file goes (else a file or link on the way)
    // Not done because an entry cannot be written on this disk (reason names
    // the entry and the system's words), not because of the mirrors' bytes.
    bool localFailure = false;
    std::string failedEntry;  // the entry of a local failure
};

// The download's file inside the install folder's record folder.
std::string RepairDownloadPath(const std::string& dir);

// Carries out `plan` in `dir` with the offered manifest. progress counts the
// bytes of the entries written into their temporary files; a stop is
// noticed between the steps (the fetcher is asked to watch it as well).
RepairOutcome RunRepair(const std::string& dir, const VerifiedManifest& offered, const RepairPlan& plan,
                        const RangeFetcher& fetch, WorkProgress& progress);
