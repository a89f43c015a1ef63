// What a repair or an update does to an installation, decided from the check
// of its files against the manifest on offer (InstalledFiles.h) and the
// manifest of the installed version (its record):
// - entries that are missing or differ are fetched, as byte ranges of the
//   archive on the mirrors;
// - an entry matching a player-file pattern (settings and the like) is
//   fetched only when missing: the player's changes stay;
// - files of the installed version that the offer no longer has are removed,
//   but only while they still hold that version's bytes (its SHA-256) and are
//   no player's files; its folders go only when empty;
// - files no manifest lists are never touched.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "InstalledFiles.h"

struct Manifest;

using ByteRanges = std::vector<std::pair<uint64_t, uint64_t>>;  // [first, last], in order, disjoint

struct RepairPlan {
    std::vector<size_t> fetch;               // file entries of the offered manifest to fetch
    std::vector<size_t> folders;             // folder entries of the offered manifest to create
    std::vector<std::string> remove;         // files of the installed version to remove (entry names)
    std::vector<std::string> removeFolders;  // its folders to remove when empty, deepest first
    size_t keptPlayerFiles = 0;              // player's files that differ from the manifest, kept
    size_t unreachable = 0;                  // entries whose path leaves the folder: left alone
    std::string firstUnreachable;            // the first of them, by its name
    ByteRanges ranges;                       // the archive's bytes holding the entries to fetch
    uint64_t rangeBytes = 0;                 // bytes in those ranges

    bool NothingToDo() const { return fetch.empty() && folders.empty() && remove.empty(); }
};

// Bytes beyond an entry's data that its range takes along: the local header's
// extra field (none, or 20 bytes for zip64) and room to spare.
constexpr uint64_t kEntryRangeSlack = 20 + 64;

// The archive's bytes that hold an entry: its local header, name, extra
// field and data, [offset, offset + 30 + name + compressed size + slack - 1],
// cut at the archive's end.
std::pair<uint64_t, uint64_t> EntryRange(const Manifest& manifest, size_t entry);

// The ranges of the given entries, merged where they touch or overlap.
ByteRanges MergedEntryRanges(const Manifest& manifest, const std::vector<size_t>& entries);

// The plan for the install folder `dir`: `check` is CheckInstalledFiles of it
// against `offered`; `installed` is the installed version's manifest (null
// when not known: nothing is removed).
RepairPlan PlanRepair(const std::string& dir, const Manifest& offered, const InstalledFilesCheck& check,
                      const Manifest* installed);
