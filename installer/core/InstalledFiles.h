// The check of an installation against a manifest: every entry it lists,
// a file by its size first and then its SHA-256, on two threads (the disk is
// read once, both cores hash). Nothing is written; nothing outside the
// install folder is read (a path that leaves it through a symbolic link, or
// a name extraction would refuse, is not looked at).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FolderWalk.h"
#include "Sha256.h"

struct Manifest;

// What one entry is on disk.
enum class EntryState {
    Intact,        // the folder, or the file with the manifest's size and SHA-256
    Missing,       // nothing of that name (for a folder: no folder of that name)
    WrongSize,     // a file of another size
    WrongContent,  // a file of the right size with other bytes, or no plain file (a link, a folder)
    Unreachable,   // a name extraction refuses, or a path leading out of the folder: left alone
};

// "intact", "missing", ..., for the log.
const char* EntryStateName(EntryState state);

// Shared with the thread that shows the progress; any thread may ask for a stop.
struct WorkProgress {
    std::atomic<uint64_t> doneBytes{0};
    std::atomic<uint64_t> totalBytes{0};
    std::atomic<bool> stop{false};
};

struct InstalledFilesCheck {
    std::vector<EntryState> states;  // one per manifest entry, in its order
    bool complete = false;           // false: stopped before every entry was looked at
    uint64_t checkedBytes = 0;       // bytes read and hashed
};

// Checks the install folder `dir` against the manifest's entries. progress's
// totalBytes becomes the sum of the files' sizes and doneBytes grows to it
// (entries that need no reading count at once); a stop ends the check
// after the chunk in hand on each thread.
InstalledFilesCheck CheckInstalledFiles(const std::string& dir, const Manifest& manifest,
                                        WorkProgress& progress);

// Whether the file at path (not a link, not a folder) has this size and
// SHA-256. `stop` (may be null) ends the reading early, with false;
// doneBytes (may be null) grows by every chunk read, readBytes (may be
// null) gets their sum.
bool FileHasDigest(const std::string& path, uint64_t size, const Sha256::Digest& digest,
                   const std::atomic<bool>* stop = nullptr, std::atomic<uint64_t>* doneBytes = nullptr,
                   uint64_t* readBytes = nullptr);

// The canonical install folder and the base every entry name is appended to
// ("/" separated, ending with "/"); root is empty when the folder does not exist.
// folder walks every file operation below it from the folder's own handle
// (see FolderWalk.h).
struct InstallPaths {
    std::string root;
    std::string base;
    std::shared_ptr<const FolderWalk> folder;
};
InstallPaths InstallPathsOf(const std::string& dir);

// The full path of an entry below the install folder, or "" when its name is
// refused or the path would lead out of the folder.
std::string EntryPathWithin(const InstallPaths& paths, const std::string& entryName);
