/*
 * Turns the result of a file check into a list of work: entries to fetch, folders to create,
 * leftovers to remove. PlanRepair walks the offered manifest once, sorting entries by their
 * checked state, then passes the fetch list to MergedEntryRanges, which gets single ranges from
 * EntryRange and joins neighbours. A second pass over the installed manifest, when there is one,
 * finds what the offer dropped.
 */
#include "RepairPlan.h"

#include <algorithm>
#include <set>

#include "Manifest.h"

std::pair<uint64_t, uint64_t> EntryRange(const Manifest& manifest, size_t entry)
{
    const StoredEntry& e = manifest.entries[entry];
    const uint64_t first = e.headerOffset;
    // 30 is the fixed part of a zip local header. An entry at 1000 with a 10-byte name and 500
    // compressed bytes ends at 1000 + 30 + 10 + 500 + 84 = 1624, giving [1000, 1623].
    uint64_t end = first + 30 + e.name.size() + e.compressedSize + kEntryRangeSlack;
    // A sum that wraps past 64 bits comes out below first; it is cut at the archive's end like one
    // that is too long.
    if (end > manifest.size || end < first)
        end = manifest.size;
    return {first, end > first ? end - 1 : first};
}

ByteRanges MergedEntryRanges(const Manifest& manifest, const std::vector<size_t>& entries)
{
    ByteRanges ranges;
    // An empty file has no data to download, so it gets no range, though it stays in the plan's
    // fetch list.
    for (size_t i : entries)
        if (manifest.entries[i].size > 0 && manifest.entries[i].headerOffset < manifest.size)
            ranges.push_back(EntryRange(manifest, i));
    std::sort(ranges.begin(), ranges.end());
    ByteRanges merged;
    for (const auto& range : ranges) {
        // Comparing with the last merged range alone is enough because the list is sorted. Ends
        // are inclusive, hence the + 1: [0, 9] and [10, 19] touch and become [0, 19].
        if (!merged.empty() && range.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    return merged;
}

RepairPlan PlanRepair(const std::string& dir, const Manifest& offered, const InstalledFilesCheck& check,
                      const Manifest* installed)
{
    RepairPlan plan;
    std::set<std::string> offeredNames;
    for (size_t i = 0; i < offered.entries.size(); ++i) {
        const StoredEntry& entry = offered.entries[i];
        offeredNames.insert(entry.name);
        // An entry the check has no state for counts as missing, so it is fetched rather than
        // taken as intact.
        const EntryState state = i < check.states.size() ? check.states[i] : EntryState::Missing;
        if (state == EntryState::Intact)
            continue;
        if (state == EntryState::Unreachable) {
            if (plan.unreachable++ == 0)
                plan.firstUnreachable = entry.name;
            continue;
        }
        if (entry.folder) {
            plan.folders.push_back(i);
            continue;
        }
        if (state != EntryState::Missing && IsPlayerFile(offered, entry.name)) {
            ++plan.keptPlayerFiles;
            continue;
        }
        plan.fetch.push_back(i);
    }
    plan.ranges = MergedEntryRanges(offered, plan.fetch);
    // Both ends count, so [1000, 1623] adds 624 bytes; merging has already ensured that no byte is
    // counted twice.
    for (const auto& range : plan.ranges)
        plan.rangeBytes += range.second - range.first + 1;

    if (!installed)
        return plan;
    const InstallPaths paths = InstallPathsOf(dir);
    for (const StoredEntry& old : installed->entries) {
        // Either manifest's player-file patterns protect a file, so one that only the offer treats
        // as the player's stays too.
        if (offeredNames.count(old.name) || IsPlayerFile(*installed, old.name) ||
            IsPlayerFile(offered, old.name))
            continue;
        const std::string path = EntryPathWithin(paths, old.name);
        if (path.empty())
            continue;
        if (old.folder)
            plan.removeFolders.push_back(old.name);
        else if (FileHasDigest(path, old.size, old.sha256))
            plan.remove.push_back(old.name);
    }
    // Deepest first, so that a folder emptied of its folders goes too.
    std::sort(plan.removeFolders.begin(), plan.removeFolders.end(),
              [](const std::string& a, const std::string& b) { return a > b; });
    return plan;
}
