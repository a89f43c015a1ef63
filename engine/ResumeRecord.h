// The resume record kept beside a download's data file, the data file itself
// and the range plan of a fresh start.
//
// Short form (little-endian), written whenever the path and every address
// fit their fields, byte for byte what older installers write and read:
// a 288-byte header
//   0 int32 record size (288) | 4 uint32 count | 8 int64 downloaded | 16 int64 total size
//   24 char[260] target path, NUL-terminated | 284 four bytes padding
// followed by `count` entries of 288 bytes
//   0 int32 entry size (288) | 4 four bytes padding | 8 int64 start | 16 int64 end (inclusive)
//   24 char[260] mirror URL, NUL-terminated, zero-filled | 284 four bytes padding
//
// Long form, for a path or an address of 260 bytes or more (little-endian):
//   0 char[4] "OrvR" | 4 uint32 0xFFFFFFFF | 8 uint32 form (2) | 12 uint32 count
//   16 int64 downloaded | 24 int64 total size | 32 uint32 address count
//   36 uint32 path length, then the path's bytes
//   then each address: uint32 length, then its bytes
//   then `count` entries of 20 bytes: int64 start | int64 end (inclusive) | uint32 address index
// The file ends right after the last entry. Where the short form keeps its
// count, the long form has 0xFFFFFFFF: no file is as long as that many
// entries would make it, so a reader of the short form alone refuses the
// long form rather than misreading it. Texts never hold a NUL in either form.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DataFile.h"

constexpr size_t kResumeBlockSize = 288;
constexpr size_t kResumeTextSize = 260;
// The largest record file read or written, in either form: far more than
// any task's ranges with the longest addresses a server accepts.
constexpr size_t kResumeFileLimit = size_t{64} << 20;

// Names of the files beside a target path T.
std::string DataFilePath(const std::string& targetPath);       // T + ".at"
std::string RecordFilePath(const std::string& targetPath);     // T + ".at" + ".cfg2"
std::string ValidatorFilePath(const std::string& targetPath);  // T + ".at" + ".validator"

// Writes `bytes` to path + ".tmp", puts them on disk and renames the file
// over `path`, so that a crash leaves either the old or the new contents.
// Never follows a link at the temporary name. False on any failure (the
// temporary file is removed then).
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes);
// Writes all of `bytes` to the file and puts them on disk.
bool WriteAllAndSync(FileHandle file, const std::string& bytes);
// Reads a regular file of at most `limit` bytes without following a link.
bool ReadSmallFile(const std::string& path, size_t limit, std::string& out);

struct ResumeEntry {
    int64_t start = 0;  // next byte still to be written
    int64_t end = 0;    // last byte of the range, inclusive
    std::string url;    // mirror the range was fetched from
};

class ResumeRecord
{
public:
    void Clear();
    void SetSizes(int64_t downloaded, int64_t totalSize);
    void SetPath(const std::string& path);
    void AddEntry(const ResumeEntry& entry);

    // Replaces the file atomically; false when it cannot be written whole, or
    // when the record does not fit any form (nothing is written then).
    bool Store(const std::string& recordPath) const;
    // The file's bytes (see the layouts above): the short form when it holds
    // every text, else the long form.
    std::string Serialize() const;
    // Reads the file, in either form. Succeeds only for a whole record: the
    // file's length is exactly what its counts and lengths make (short form:
    // the header plus `count` entries), every text is terminated inside its
    // field (short form) or holds no NUL (long form), and every entry names
    // one of the addresses (long form).
    bool Load(const std::string& recordPath);
    // Load's reading of the file's bytes; the same rules.
    bool Parse(const std::string& bytes);
    // True when the loaded record belongs to targetPath and a file of
    // totalSize bytes, and its entries are non-empty, disjoint ranges in file
    // order inside the file, which together with the bytes it counts as
    // downloaded make up `wantedBytes` (the file's size, or the sum of the
    // requested ranges of a ranged download; -1: the file's size).
    bool IsSaneFor(const std::string& targetPath, int64_t totalSize, int64_t wantedBytes = -1) const;
    // True when the record can be stored: no text holds a NUL and the file
    // stays within kResumeFileLimit.
    bool Fits() const;
    // True when the path and every URL fit the short form's fields.
    bool FitsShortForm() const;

    uint32_t Count() const { return static_cast<uint32_t>(m_entries.size()); }
    int64_t Downloaded() const { return m_downloaded; }
    int64_t TotalSize() const { return m_totalSize; }
    const std::string& Path() const { return m_path; }
    const std::vector<ResumeEntry>& Entries() const { return m_entries; }

private:
    std::string SerializeShort() const;
    std::string SerializeLong() const;
    bool ParseShort(const std::string& bytes);
    bool ParseLong(const std::string& bytes);

    int64_t m_downloaded = 0;
    int64_t m_totalSize = 0;
    std::string m_path;
    std::vector<ResumeEntry> m_entries;
};

// Creates every directory that precedes a separator ('/' or '\\') in path,
// ignoring errors: creating the file itself reports what went wrong.
void MakeFoldersAbove(const std::string& path);

// Creates the data file at its full size, replacing any existing one, and
// reserves its blocks so that a full disk shows now rather than mid-download.
// Creates the directories on the way; never follows a link at tempPath. False when the file cannot be created
// or its space cannot be had; `error` (when given) receives the system's error.
// With `sparse` the size is set without reserving blocks (SetSparseFileSize).
bool CreateSizedFile(const std::string& tempPath, int64_t totalSize, FileError* error = nullptr,
                     bool sparse = false);

// Ranges [start, end] of a fresh start over `mirrors` usable mirrors. The
// first range is one byte longer than the others; for tiny files a range can
// be empty (start after end). A file of size 0 has no range at all.
std::vector<std::pair<uint64_t, uint64_t>> PlanRanges(int64_t totalSize, int mirrors);
