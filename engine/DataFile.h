// The engine's few calls into the file system: opening without following
// links, positional writes, creation at full size, syncing and replacing a
// file under its final name. Paths are UTF-8 on every system. Everything
// else in the engine is portable C++ over libcurl.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An open file: a descriptor, or a HANDLE on Windows. -1 is "no file" on
// both (INVALID_HANDLE_VALUE is -1 as a pointer-sized integer).
using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;

// The system's error number of the last failed call of this unit: errno, or
// GetLastError() on Windows.
using FileError = unsigned long;

enum class FileOpen {
    Read,         // an existing file, for reading
    ReadWrite,    // an existing file, for reading and writing
    CreateEmpty,  // created, or emptied when it exists, for reading and writing
    // As CreateEmpty, readable by its owner only when created (files that
    // hold addresses, which may carry passwords or signed tokens).
    CreatePrivate,
};

// Opens a regular file; a link (or reparse point) at `path` itself is never
// followed, the open fails instead. kNoFile on failure.
FileHandle OpenFileNoFollow(const std::string& path, FileOpen mode);
// Opens the file at `path` (created when absent, never emptied, a link never
// followed) and takes an exclusive lock on it that every other opener, in
// this process or another, is refused until the handle is closed. kNoFile
// on failure: `busy` tells that another holder has the lock. `created` tells
// whether this call created the file.
FileHandle OpenLockedFile(const std::string& path, bool& busy, bool& created);

// False when the system reports a failure on closing (a write not done).
bool CloseFile(FileHandle file);
// A second handle of the same open file, closed on its own.
FileHandle DuplicateFile(FileHandle file);

// Writes `size` bytes at `offset` without moving a shared position, so that
// threads may write disjoint parts of one file at once. Returns how many
// bytes were written: fewer than `size` after an error (LastFileError says
// which).
size_t WriteFileAt(FileHandle file, const void* data, size_t size, uint64_t offset);
// Writes all `size` bytes at the current position.
bool WriteFileAll(FileHandle file, const void* data, size_t size);
// Reads up to `size` bytes at the current position; how many were read, or
// -1 on an error.
long long ReadFileSome(FileHandle file, void* data, size_t size);
// Reads up to `size` bytes at `offset` without relying on a shared position,
// so that threads may read their own parts of one file at once; how many were
// read (0 at the end of the file), or -1 on an error.
long long ReadFileAt(FileHandle file, void* data, size_t size, uint64_t offset);
// The size of an open regular file; false for anything else.
bool RegularFileSize(FileHandle file, int64_t& size);
// Gives the file `size` bytes and reserves their space where the file system
// can, so that a full disk shows now rather than halfway.
bool ReserveFileSize(FileHandle file, int64_t size);
// Gives the file `size` bytes without reserving their blocks: the file is
// sparse where the file system allows, and unwritten bytes read as zero.
bool SetSparseFileSize(FileHandle file, int64_t size);
// Puts the file's data on disk.
bool SyncFileData(FileHandle file);

// True when `path` itself (a link not followed) names the open file
// `file`: the same device and file number (volume and file id on Windows).
bool PathNamesFile(const std::string& path, FileHandle file);
// Moves `from` over `to`, replacing `to` in one step.
bool ReplaceFileWith(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
// True when something exists at `path` (links followed).
bool PathExists(const std::string& path);
// True when `path` itself is a link (or reparse point).
bool PathIsLink(const std::string& path);
// The size of a regular file at `path` that is not a link; false otherwise.
bool RegularFileSizeAt(const std::string& path, int64_t& size);
// Creates one directory; an existing one is no failure of interest here.
void MakeOneDir(const std::string& path);

// The longest name of one directory entry the engine relies on.
constexpr size_t kLongestFileName = 255;

FileError LastFileError();
// True for "permission denied" and "operation not permitted".
bool IsPermissionError(FileError error);
// True for "disk full" and "quota exceeded".
bool IsNoSpaceError(FileError error);
// The system's message for the error, in UTF-8.
std::string FileErrorText(FileError error);
