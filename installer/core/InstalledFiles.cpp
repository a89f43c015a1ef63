/*
 * Compares an install folder with a manifest's entries, without writing to it. CheckInstalledFiles
 * resolves the folder once and hands entry indexes to two threads; each entry's name becomes a
 * path through EntryPathWithin, is judged by type and size, and is read and hashed by
 * FileHasDigest only when those fit. The threads share the progress counters and the stop flag,
 * which are atomic, while each entry's state has its own element of the result.
 */
#include "InstalledFiles.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "Manifest.h"
#include "TwoThreadJobs.h"
#include "UnzipFiles.h"
#include "UnzipWorker.h"

namespace fs = std::filesystem;
using namespace unzip_files;

namespace {

constexpr size_t kReadChunk = 1 << 20;

// The entry's state; `read` gets the bytes read of it, which `doneBytes`
// has grown by meanwhile.
EntryState CheckEntry(const InstallPaths& paths, const StoredEntry& entry, const std::atomic<bool>& stop,
                      std::atomic<uint64_t>& doneBytes, uint64_t& read)
{
    read = 0;
    // Tested before the path is built: EntryPathWithin also answers "" for an empty root, and a
    // folder that does not exist would then be reported as Unreachable instead of Missing.
    if (paths.root.empty())
        return EntryState::Missing;
    const std::string path = EntryPathWithin(paths, entry.name);
    if (path.empty())
        return EntryState::Unreachable;
    std::error_code ec;
    // symlink_status does not follow a link in the last place, so a link to a file with the right
    // bytes still ends as WrongContent, and a link to a folder as Missing.
    const fs::file_status status = fs::symlink_status(fs::u8path(path), ec);
    if (entry.folder)
        return fs::is_directory(status) ? EntryState::Intact : EntryState::Missing;
    if (!fs::exists(status))
        return EntryState::Missing;
    if (!fs::is_regular_file(status))
        return EntryState::WrongContent;
    const uint64_t size = fs::file_size(fs::u8path(path), ec);
    if (ec || size != entry.size)
        return EntryState::WrongSize;
    return FileHasDigest(path, entry.size, entry.sha256, &stop, &doneBytes, &read) ? EntryState::Intact
                                                                                   : EntryState::WrongContent;
}

}  // namespace

const char* EntryStateName(EntryState state)
{
    switch (state) {
    case EntryState::Intact:
        return "intact";
    case EntryState::Missing:
        return "missing";
    case EntryState::WrongSize:
        return "wrong size";
    case EntryState::WrongContent:
        return "wrong content";
    case EntryState::Unreachable:
        return "unreachable";
    }
    return "?";
}

InstallPaths InstallPathsOf(const std::string& dir)
{
    InstallPaths paths;
    paths.base = GenericPath(dir);
    // An empty dir stays empty; with a separator added it would become "/", the root of the file
    // system.
    if (!paths.base.empty() && paths.base.back() != '/')
        paths.base += '/';
    paths.root = CanonicalPath(paths.base);
    paths.folder = std::make_shared<const FolderWalk>(paths.base);
    return paths;
}

std::string EntryPathWithin(const InstallPaths& paths, const std::string& entryName)
{
    const std::string name = SafeEntryPath(entryName);
    if (name.empty() || paths.root.empty() || EntryNameRefused(name))
        return std::string();
    const std::string path = paths.base + name;
    return PathStaysWithin(paths.root, path) ? path : std::string();
}

bool FileHasDigest(const std::string& path, uint64_t size, const Sha256::Digest& digest,
                   const std::atomic<bool>* stop, std::atomic<uint64_t>* doneBytes, uint64_t* readBytes)
{
    uint64_t ignored = 0;
    uint64_t& read = readBytes ? *readBytes : ignored;
    read = 0;
    // Opened only as a regular file of its own: a FIFO put in a file's place
    // would make a plain open wait for a writer for ever.
    uint64_t actual = 0;
    const OutputFile file = OpenRegularFile(path, &actual);
    if (file == kNoOutputFile)
        return false;
    bool ok = actual == size;
    // The extra byte lets a file that grew show itself: with size 10 the buffer holds 11, and an
    // 11th byte makes read exceed size. It also keeps the buffer from being empty for a file of 0
    // bytes, where a read of no bytes would look like the end.
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(size, kReadChunk)) + 1);
    Sha256 hash;
    while (ok) {
        if (stop && *stop) {
            ok = false;
            break;
        }
        const int64_t got = ReadSome(file, buffer.data(), buffer.size());
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        hash.Update(buffer.data(), static_cast<size_t>(got));
        read += static_cast<uint64_t>(got);
        if (doneBytes)
            *doneBytes += static_cast<uint64_t>(got);
        if (read > size)
            ok = false;  // grew while being read
    }
    CloseFile(file);
    return ok && read == size && hash.Final() == digest;
}

InstalledFilesCheck CheckInstalledFiles(const std::string& dir, const Manifest& manifest,
                                        WorkProgress& progress)
{
    InstalledFilesCheck check;
    const InstallPaths paths = InstallPathsOf(dir);
    const size_t count = manifest.entries.size();
    // Sized before the threads start, so they write to separate elements and the vector never
    // moves. After a stop, entries not looked at still say Missing, so the states count only when
    // complete is true.
    check.states.assign(count, EntryState::Missing);
    uint64_t total = 0;
    for (const StoredEntry& entry : manifest.entries)
        total += entry.folder ? 0 : entry.size;
    progress.totalBytes = total;
    progress.doneBytes = 0;

    std::atomic<uint64_t> readBytes{0};
    check.complete = RunOnTwoThreads(count, progress.stop, [&](size_t i) {
        const StoredEntry& entry = manifest.entries[i];
        uint64_t read = 0;
        check.states[i] = CheckEntry(paths, entry, progress.stop, progress.doneBytes, read);
        // FileHasDigest has already added what it read to doneBytes, so only the rest is added
        // below: an entry of 100 bytes left after 40 adds 60. The comparison keeps the unsigned
        // subtraction from wrapping when a file grew and more than its listed size was read.
        readBytes += read;
        // An entry counts whole once looked at, however much of it was read.
        if (!entry.folder && entry.size > read)
            progress.doneBytes += entry.size - read;
    });
    check.checkedBytes = readBytes;
    return check;
}
