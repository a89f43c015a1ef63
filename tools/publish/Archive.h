// The package archive: a ZIP file built from a game folder as a stream, with
// entries in a fixed order, compressed on several threads and written in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Manifest.h"

// One thing to store: a folder (name ends with "/") or a file.
struct SourceEntry {
    std::string name;  // the entry's name in the archive, UTF-8, "/" separated
    std::string path;  // where its bytes are read from
    bool folder = false;
    uint32_t mode = 0;  // Unix permission bits recorded in the archive
    uint64_t size = 0;
};

struct ScanOptions {
    std::string startProgram;  // the name the installer starts after extraction
};

// Walks the folder into entries: a folder before what it holds, names sorted
// byte-wise within each folder. Refuses (false, err) a name the archive cannot
// carry, a link that leaves the folder or names a folder, anything that is not
// a file or folder, an unreadable file, and a folder without the start
// program. The start program is recorded executable.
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
// and options give the same bytes.
bool WriteArchive(int fd, const std::vector<SourceEntry>& entries, const ArchiveOptions& options,
                  std::vector<StoredEntry>& stored, std::string& err);
