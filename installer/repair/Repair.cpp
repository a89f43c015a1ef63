#include "Repair.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "InstallRecord.h"
#include "Manifest.h"
#include "PackageTrust.h"
#include "RepairEntry.h"
#include "UnzipFiles.h"
#include "UnzipWorker.h"

using namespace unzip_files;

namespace {

const char kDownloadName[] = "partial.zip";

// The download's file and whatever the engine keeps beside it (its data
// file, resume record, piece list), in our own record folder only: one that
// is a link is not looked into.
void RemoveDownload(const FolderWalk& walk)
{
    const std::string folder = std::string(kRecordFolderName) + "/";
    for (const std::string& name : walk.ListFileNames(folder))
        if (name.compare(0, sizeof kDownloadName - 1, kDownloadName) == 0)
            walk.RemoveFile(folder + name);
}

// Temporary files of entries that no longer need them (another version's,
// or a run's that was stopped), in every folder the manifest has files in.
void RemoveLeftoverTemporaries(const InstallPaths& paths, const Manifest& m)
{
    std::set<std::string> folders;
    for (const StoredEntry& entry : m.entries) {
        const std::string path = EntryPathWithin(paths, entry.name);
        if (!path.empty() && !entry.folder)
            folders.insert(path.substr(0, path.rfind('/') + 1));
    }
    for (const std::string& folder : folders)
        for (const std::string& name : paths.folder->ListFileNames(folder))
            if (IsRepairTemporaryName(name))
                paths.folder->RemoveFile(folder + name);
}

// What stands in the way of the entry at `path` (below the install folder
// `base`, which ends with "/"): "" when nothing does; otherwise the path of
// a file or link where one of its folders goes, or of what is there instead
// of the entry itself: a folder where its file goes (*isFolder), a file or
// link where its folder goes.
std::string InTheWayOf(const FolderWalk& walk, const std::string& base, const std::string& path,
                       bool entryIsFolder, bool* isFolder)
{
    *isFolder = false;
    if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0)
        return std::string();
    const std::string place = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    for (size_t slash = place.find('/', base.size()); slash != std::string::npos;
         slash = place.find('/', slash + 1)) {
        const FolderWalk::Kind kind = walk.KindOf(place.substr(0, slash));
        if (kind == FolderWalk::Kind::Missing)
            return std::string();
        if (kind != FolderWalk::Kind::Folder)
            return place.substr(0, slash);
    }
    const FolderWalk::Kind kind = walk.KindOf(place);
    if (entryIsFolder)
        return kind == FolderWalk::Kind::File || kind == FolderWalk::Kind::Other ? place : std::string();
    *isFolder = kind == FolderWalk::Kind::Folder;
    return *isFolder ? place : std::string();
}

}  // namespace

std::string RepairDownloadPath(const std::string& dir)
{
    return RecordFolderOf(dir) + kDownloadName;
}

RepairOutcome RunRepair(const std::string& dir, const VerifiedManifest& offered, const RepairPlan& plan,
                        const RangeFetcher& fetch, WorkProgress& progress)
{
    RepairOutcome outcome;
    const Manifest& m = offered.manifest;
    const InstallPaths paths = InstallPathsOf(dir);
    if (paths.root.empty() || !paths.folder->IsOpen()) {
        outcome.reason = "the install folder does not exist: " + dir;
        return outcome;
    }
    const FolderWalk& walk = *paths.folder;
    // The download goes into our record folder by its path: one that is not
    // a folder of its own (a link to another folder) would have it written,
    // and that folder's files removed, elsewhere.
    const std::string recordFolder = RecordFolderOf(dir);
    walk.MakeFolders(kRecordFolderName);
    if (walk.KindOf(kRecordFolderName) != FolderWalk::Kind::Folder) {
        outcome.reason = "the record folder " + recordFolder + " is not a folder of its own (a link?)";
        outcome.localFailure = true;
        return outcome;
    }
    MarkHidden(recordFolder.substr(0, recordFolder.size() - 1));
    RemoveDownload(walk);
    outcome.leftAlone = plan.unreachable;
    outcome.firstLeftAlone = plan.firstUnreachable;

    // Something of the player's in an entry's place is never replaced or
    // removed: those entries are left alone and the others put in place.
    auto inTheWay = [&](const StoredEntry& entry, const std::string& path) {
        bool isFolder = false;
        const std::string blocker = InTheWayOf(walk, paths.base, path, entry.folder, &isFolder);
        if (blocker.empty())
            return false;
        if (outcome.blocked++ == 0) {
            outcome.firstBlocker = NativePath(blocker.substr(paths.base.size()));
            outcome.folderInTheWay = isFolder;
        }
        return true;
    };
    for (size_t i : plan.folders) {
        const std::string path = EntryPathWithin(paths, m.entries[i].name);
        if (!path.empty() && inTheWay(m.entries[i], path))
            continue;
        if (!path.empty())
            walk.MakeFolders(path);
        if (path.empty() || walk.KindOf(path) != FolderWalk::Kind::Folder) {
            if (outcome.leftAlone++ == 0)
                outcome.firstLeftAlone = m.entries[i].name;
        }
    }
    std::vector<size_t> fetchable;  // of plan.fetch, those with room for them
    for (size_t i : plan.fetch)
        if (!inTheWay(m.entries[i], EntryPathWithin(paths, m.entries[i].name)))
            fetchable.push_back(i);

    // Entries already in their checked temporary files (an earlier run's)
    // and empty ones need no bytes of the archive.
    const size_t count = fetchable.size();
    std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[count]);
    uint64_t total = 0;
    for (size_t i : fetchable)
        total += m.entries[i].size;
    progress.totalBytes = total;
    progress.doneBytes = 0;
    std::vector<size_t> needed;  // positions in fetchable, by their offset in the archive
    for (size_t k = 0; k < count; ++k) {
        const StoredEntry& entry = m.entries[fetchable[k]];
        ready[k] = false;
        const std::string temporary = TemporaryPathOf(paths, entry);
        std::string err;
        if (temporary.empty()) {
            outcome.reason = "the entry \"" + entry.name + "\" cannot be written in this folder";
            outcome.localFailure = true;
            outcome.failedEntry = entry.name;
            return outcome;
        }
        if (FileHasDigest(temporary, entry.size, entry.sha256, &progress.stop) ||
            (entry.size == 0 && WriteEmptyTemporary(entry, paths, m.startProgram, err))) {
            ready[k] = true;
            progress.doneBytes += entry.size;
        } else {
            needed.push_back(k);
        }
    }
    if (progress.stop) {
        outcome.reason = "stopped";
        return outcome;
    }

    std::mutex errorLock;
    std::string lastError;
    std::string localError;  // the first entry this disk could not take
    std::string localEntry;
    // Whether the entry is in its temporary file; *local tells a failure of
    // this disk's from wrong bytes.
    auto extract = [&](const std::string& file, uint64_t availableEnd, size_t k, bool* local) {
        const StoredEntry& entry = m.entries[fetchable[k]];
        std::string err;
        if (WriteEntryTemporary(file, availableEnd, entry, paths, m.startProgram, err, local)) {
            if (!ready[k].exchange(true))
                progress.doneBytes += entry.size;
            return true;
        }
        std::lock_guard<std::mutex> guard(errorLock);
        lastError = "entry \"" + entry.name + "\": " + err;
        if (*local && localError.empty()) {
            localError = "entry \"" + entry.name + "\" cannot be written on this disk: " + err;
            localEntry = entry.name;
        }
        return false;
    };
    auto failedLocally = [&] {
        std::lock_guard<std::mutex> guard(errorLock);
        if (localError.empty())
            return false;
        outcome.reason = localError;
        outcome.localFailure = true;
        outcome.failedEntry = localEntry;
        return true;
    };
    if (!needed.empty()) {
        std::sort(needed.begin(), needed.end(), [&](size_t a, size_t b) {
            return EntryRange(m, fetchable[a]) < EntryRange(m, fetchable[b]);
        });
        std::vector<size_t> indices;
        for (size_t k : needed)
            indices.push_back(fetchable[k]);
        const ByteRanges ranges = MergedEntryRanges(m, indices);
        // The entries that lie whole in the range, each written afresh: a
        // range fetched again replaces what a wrong copy left. An entry this
        // disk cannot take does not refuse the range: other bytes from
        // another mirror would fail the same way, and the mirrors are not to
        // blame. It is reported once the download is over.
        const RangeCheck check = [&](const std::string& file, uint64_t first, uint64_t last) {
            auto at = std::lower_bound(needed.begin(), needed.end(), first, [&](size_t k, uint64_t offset) {
                return EntryRange(m, fetchable[k]).first < offset;
            });
            bool ok = true;
            for (; at != needed.end() && EntryRange(m, fetchable[*at]).first <= last; ++at) {
                bool local = false;
                if (EntryRange(m, fetchable[*at]).second <= last && !extract(file, last + 1, *at, &local))
                    ok = ok && local;
            }
            return ok;
        };
        const std::string target = RepairDownloadPath(dir);
        std::string reason;
        if (!fetch(ranges, target, check, reason)) {
            if (failedLocally())
                return outcome;
            outcome.reason = reason.empty() ? "the download did not complete" : reason;
            std::lock_guard<std::mutex> guard(errorLock);
            if (!lastError.empty())
                outcome.reason += " (" + lastError + ")";
            return outcome;
        }
        // A download that handed over its ranges in other pieces than asked
        // for: the finished file holds them all.
        if (failedLocally())
            return outcome;
        for (size_t k : needed) {
            bool local = false;
            if (!ready[k] && !extract(target, m.size, k, &local)) {
                outcome.reason = local ? localError : lastError;
                outcome.localFailure = local;
                outcome.failedEntry = m.entries[fetchable[k]].name;
                return outcome;
            }
        }
    }
    if (progress.stop) {
        outcome.reason = "stopped";
        return outcome;
    }

    // Each file is old or new at every moment: renamed over its place.
    for (size_t k = 0; k < count; ++k) {
        const StoredEntry& entry = m.entries[fetchable[k]];
        if (!walk.MoveReplacing(TemporaryPathOf(paths, entry), EntryPathWithin(paths, entry.name))) {
            outcome.reason = "entry \"" + entry.name + "\" cannot be put in place: " + LastFileErrorText();
            outcome.localFailure = true;
            outcome.failedEntry = entry.name;
            return outcome;
        }
        ++outcome.replaced;
    }
    for (const std::string& name : plan.remove) {
        const std::string path = EntryPathWithin(paths, name);
        if (path.empty())
            continue;
        if (walk.RemoveFile(path))
            ++outcome.removed;
    }
    for (const std::string& name : plan.removeFolders) {
        const std::string path = EntryPathWithin(paths, name);
        if (!path.empty() && walk.KindOf(path) == FolderWalk::Kind::Folder)
            walk.RemoveEmptyFolder(path);
    }
    std::string err;
    if (!SaveInstallRecord(dir, offered, err)) {
        outcome.reason = err;
        return outcome;
    }
    RemoveDownload(walk);
    RemoveLeftoverTemporaries(paths, m);
    outcome.done = true;
    return outcome;
}
