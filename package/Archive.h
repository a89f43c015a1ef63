// The package archive: a ZIP file built from a game folder as a stream, with
// entries in a fixed order, compressed on several threads and written in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Manifest.h"

// The file the scan saw, as its handle must show it again when its bytes are
// read: a file replaced, rewritten or turned into a link since is refused.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
};

// One thing to store: a folder (name ends with "/") or a file.
struct SourceEntry {
    std::string name;  // the entry's name in the archive, UTF-8, "/" separated
    std::string path;  // where its bytes are read from: a path in the folder without links
    bool folder = false;
    uint32_t mode = 0;  // Unix permission bits recorded in the archive
    uint64_t size = 0;
    FileIdentity identity;  // of the file at `path`
};

struct ScanOptions {
    std::string startProgram;  // the name the installer starts after extraction
};

// Walks the folder into entries: a folder before what it holds, names sorted
// byte-wise within each folder. Refuses (false, err) a name the archive cannot
// carry or Windows cannot hold (reserved device names such as NUL or COM1,
// also with an extension; a trailing dot or space; <>:"|?*\ and control
// characters), names that differ only in case (one folder on Windows), a link
// that leaves the folder or names a folder, anything that is not a file or
// folder, an unreadable file, and a folder without the start program. A link
// to a file in the folder is stored as a copy of that file. The start program
// is recorded executable. The walk goes from folder handle to folder handle
// without following links, so what it lists is in the folder.
bool ScanFolder(const std::string& root, const ScanOptions& options, std::vector<SourceEntry>& entries,
                std::string& err);

// The installer's rule for the start program: the name's first occurrence of
// it ends the entry name.
bool IsStartProgram(const std::string& entryName, const std::string& startProgram);

struct ArchiveOptions {
    int level = 6;    // deflate level 0..9; 0 stores everything
    int threads = 0;  // compressing threads; 0: one per processor
    size_t blockSize = 1 << 20;
};

// Writes the archive to `fd` (a new, empty, seekable file). The same entries
// and options give the same bytes. Each file is opened once, without
// following a link, and read only when its handle shows the file the scan saw
// (FileIdentity, size); a file that became a link or changed is refused with
// its name.
bool WriteArchive(int fd, const std::vector<SourceEntry>& entries, const ArchiveOptions& options,
                  std::vector<StoredEntry>& stored, std::string& err);
