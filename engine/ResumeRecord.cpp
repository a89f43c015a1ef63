#include "ResumeRecord.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "DataFile.h"
#include "EngineCommon.h"
#include "LittleEndian.h"

namespace {

// The record's numbers are little-endian; sizes and positions are signed.
int64_t Get64(const unsigned char* p)
{
    return static_cast<int64_t>(LoadLe64(p));
}

// Copies a text field that must hold its terminator; false when it does not.
bool GetText(const unsigned char* p, std::string& out)
{
    // The search stops at the field's end, so a text without a terminator cannot run on into the
    // next block.
    const void* nul = memchr(p, 0, kResumeTextSize);
    if (!nul)
        return false;
    out.assign(reinterpret_cast<const char*>(p), static_cast<const unsigned char*>(nul) - p);
    return true;
}

// The long form's marks, and the sizes of its fixed parts.
constexpr char kLongMark[4] = {'O', 'r', 'v', 'R'};
constexpr uint32_t kNoShortCount = 0xFFFFFFFFu;
constexpr uint32_t kLongForm = 2;
constexpr size_t kLongHeaderSize = 40;  // up to and with the path's length
constexpr size_t kLongEntrySize = 20;

// The long form's addresses: each distinct URL once, in the order the
// entries first name them.
std::vector<std::string> AddressTable(const std::vector<ResumeEntry>& entries)
{
    std::vector<std::string> table;
    std::map<std::string, uint32_t> seen;
    for (const ResumeEntry& e : entries)
        if (seen.emplace(e.url, static_cast<uint32_t>(table.size())).second)
            table.push_back(e.url);
    return table;
}

// Reads the long form in order, never past its end.
class LongReader
{
public:
    explicit LongReader(const std::string& bytes) : m_bytes(bytes) {}
    bool Take(size_t n, const unsigned char*& at)
    {
        if (m_bytes.size() - m_at < n)
            return false;
        at = reinterpret_cast<const unsigned char*>(m_bytes.data()) + m_at;
        m_at += n;
        return true;
    }
    bool Number(uint32_t& out)
    {
        const unsigned char* at = nullptr;
        if (!Take(4, at))
            return false;
        out = LoadLe32(at);
        return true;
    }
    bool Text(std::string& out)
    {
        uint32_t length = 0;
        const unsigned char* at = nullptr;
        if (!Number(length) || !Take(length, at) || memchr(at, 0, length) != nullptr)
            return false;
        out.assign(reinterpret_cast<const char*>(at), length);
        return true;
    }
    size_t Left() const { return m_bytes.size() - m_at; }

private:
    const std::string& m_bytes;
    size_t m_at = 0;
};

}  // namespace

std::string DataFilePath(const std::string& targetPath)
{
    return targetPath + ".at";
}

std::string RecordFilePath(const std::string& targetPath)
{
    return targetPath + ".at" + ".cfg2";
}

std::string ValidatorFilePath(const std::string& targetPath)
{
    return targetPath + ".at" + ".validator";
}

bool WriteAllAndSync(FileHandle file, const std::string& bytes)
{
    return WriteFileAll(file, bytes.data(), bytes.size()) && SyncFileData(file);
}

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes)
{
    std::string temp = path + ".tmp";
    FileHandle file = OpenFileNoFollow(temp, FileOpen::CreatePrivate);
    if (file == kNoFile)
        return false;
    // The new contents reach the disk before the name points at them.
    bool ok = WriteAllAndSync(file, bytes);
    // A failed close counts as a failed write, because some systems report a write error only
    // then. The rename is skipped in that case and the old file stays.
    if (!CloseFile(file))
        ok = false;
    if (ok && !ReplaceFileWith(temp, path))
        ok = false;
    if (!ok)
        RemoveFile(temp);
    return ok;
}

bool ReadSmallFile(const std::string& path, size_t limit, std::string& out)
{
    FileHandle file = OpenFileNoFollow(path, FileOpen::Read);
    if (file == kNoFile)
        return false;
    int64_t size = 0;
    // A negative size would turn into a huge unsigned number and fail the limit as well.
    bool ok = RegularFileSize(file, size) && static_cast<uint64_t>(size) <= limit;
    if (ok) {
        out.resize(static_cast<size_t>(size));
        size_t got = 0;
        // One read may return fewer bytes than asked for, so reading goes on until the buffer is
        // full. An error or an early end leaves `got` short and fails the call; `out` may have
        // been changed by then.
        while (got < out.size()) {
            long long n = ReadFileSome(file, &out[got], out.size() - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        ok = got == out.size();
    }
    CloseFile(file);
    return ok;
}

void ResumeRecord::Clear()
{
    // Only the entries go; the sizes and the path stay until they are set again.
    m_entries.clear();
}

void ResumeRecord::SetSizes(int64_t downloaded, int64_t totalSize)
{
    m_downloaded = downloaded;
    m_totalSize = totalSize;
}

void ResumeRecord::SetPath(const std::string& path)
{
    m_path = path;
}

void ResumeRecord::AddEntry(const ResumeEntry& entry)
{
    m_entries.push_back(entry);
}

bool ResumeRecord::FitsShortForm() const
{
    if (m_path.size() >= kResumeTextSize || m_path.find('\0') != std::string::npos)
        return false;
    for (const ResumeEntry& e : m_entries)
        if (e.url.size() >= kResumeTextSize || e.url.find('\0') != std::string::npos)
            return false;
    return true;
}

bool ResumeRecord::Fits() const
{
    if (FitsShortForm())
        return (Count() + uint64_t{1}) * kResumeBlockSize <= kResumeFileLimit;
    // A NUL would end the text early for every reader of a path or an
    // address; the long form refuses it as the short form does.
    if (m_path.find('\0') != std::string::npos)
        return false;
    uint64_t size = kLongHeaderSize + m_path.size() + uint64_t{kLongEntrySize} * Count();
    for (const std::string& url : AddressTable(m_entries)) {
        if (url.find('\0') != std::string::npos)
            return false;
        size += 4 + url.size();
    }
    return size <= kResumeFileLimit;
}

std::string ResumeRecord::Serialize() const
{
    return FitsShortForm() ? SerializeShort() : SerializeLong();
}

std::string ResumeRecord::SerializeShort() const
{
    std::string bytes((Count() + 1) * kResumeBlockSize, '\0');
    unsigned char* block = reinterpret_cast<unsigned char*>(&bytes[0]);
    StoreLe32(block + 0, kResumeBlockSize);
    StoreLe32(block + 4, Count());
    StoreLe64(block + 8, static_cast<uint64_t>(static_cast<uint64_t>(m_downloaded)));
    StoreLe64(block + 16, static_cast<uint64_t>(static_cast<uint64_t>(m_totalSize)));
    memcpy(block + 24, m_path.c_str(), m_path.size() + 1);
    for (const ResumeEntry& e : m_entries) {
        block += kResumeBlockSize;
        StoreLe32(block + 0, kResumeBlockSize);
        StoreLe64(block + 8, static_cast<uint64_t>(static_cast<uint64_t>(e.start)));
        StoreLe64(block + 16, static_cast<uint64_t>(static_cast<uint64_t>(e.end)));
        memcpy(block + 24, e.url.c_str(), e.url.size() + 1);
    }
    return bytes;
}

std::string ResumeRecord::SerializeLong() const
{
    const std::vector<std::string> table = AddressTable(m_entries);
    std::map<std::string, uint32_t> index;
    for (size_t i = 0; i < table.size(); ++i)
        index[table[i]] = static_cast<uint32_t>(i);
    std::string bytes(kLongMark, sizeof kLongMark);
    AppendLe32(bytes, kNoShortCount);
    AppendLe32(bytes, kLongForm);
    AppendLe32(bytes, Count());
    AppendLe64(bytes, static_cast<uint64_t>(m_downloaded));
    AppendLe64(bytes, static_cast<uint64_t>(m_totalSize));
    AppendLe32(bytes, static_cast<uint32_t>(table.size()));
    AppendLe32(bytes, static_cast<uint32_t>(m_path.size()));
    bytes += m_path;
    for (const std::string& url : table) {
        AppendLe32(bytes, static_cast<uint32_t>(url.size()));
        bytes += url;
    }
    for (const ResumeEntry& e : m_entries) {
        AppendLe64(bytes, static_cast<uint64_t>(e.start));
        AppendLe64(bytes, static_cast<uint64_t>(e.end));
        AppendLe32(bytes, index[e.url]);
    }
    return bytes;
}

bool ResumeRecord::Store(const std::string& recordPath) const
{
    return Fits() && ReplaceFileAtomically(recordPath, Serialize());
}

bool ResumeRecord::Load(const std::string& recordPath)
{
    m_entries.clear();
    // A record longer than this is damaged anyway: no task has that many
    // ranges (a ranged download lists what is left of each of its ranges).
    std::string bytes;
    return ReadSmallFile(recordPath, kResumeFileLimit, bytes) && Parse(bytes);
}

bool ResumeRecord::Parse(const std::string& bytes)
{
    m_entries.clear();
    if (bytes.size() >= 8 && memcmp(bytes.data(), kLongMark, sizeof kLongMark) == 0 &&
        LoadLe32(bytes.data() + 4) == kNoShortCount)
        return ParseLong(bytes);
    return ParseShort(bytes);
}

bool ResumeRecord::ParseLong(const std::string& bytes)
{
    LongReader in(bytes);
    const unsigned char* head = nullptr;
    uint32_t addressCount = 0;
    if (!in.Take(32, head) || LoadLe32(head + 8) != kLongForm || !in.Number(addressCount))
        return false;
    const uint32_t count = LoadLe32(head + 12);
    std::string path;
    if (!in.Text(path))
        return false;
    // Every address takes at least its length: a count beyond what is left
    // is damage, found before anything is reserved for it.
    if (addressCount > in.Left() / 4)
        return false;
    std::vector<std::string> table(addressCount);
    for (std::string& url : table)
        if (!in.Text(url))
            return false;
    if (in.Left() != uint64_t{kLongEntrySize} * count)
        return false;
    std::vector<ResumeEntry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* at = nullptr;
        in.Take(kLongEntrySize, at);
        uint32_t address = LoadLe32(at + 16);
        if (address >= table.size())
            return false;
        entries.push_back(ResumeEntry{Get64(at), Get64(at + 8), table[address]});
    }
    m_downloaded = Get64(head + 16);
    m_totalSize = Get64(head + 24);
    m_path = path;
    m_entries = std::move(entries);
    return true;
}

bool ResumeRecord::ParseShort(const std::string& bytes)
{
    if (bytes.size() < kResumeBlockSize)
        return false;
    const unsigned char* block = reinterpret_cast<const unsigned char*>(bytes.data());
    uint32_t count = LoadLe32(block + 4);
    // The length must match the count before any entry is read.
    if (bytes.size() != kResumeBlockSize * (static_cast<uint64_t>(count) + 1))
        return false;
    std::string path;
    if (!GetText(block + 24, path))
        return false;
    std::vector<ResumeEntry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        block += kResumeBlockSize;
        ResumeEntry e;
        if (!GetText(block + 24, e.url))
            return false;
        e.start = Get64(block + 8);
        e.end = Get64(block + 16);
        entries.push_back(e);
    }
    const unsigned char* head = reinterpret_cast<const unsigned char*>(bytes.data());
    m_downloaded = Get64(head + 8);
    m_totalSize = Get64(head + 16);
    m_path = path;
    m_entries = std::move(entries);
    return true;
}

bool ResumeRecord::IsSaneFor(const std::string& targetPath, int64_t totalSize, int64_t wantedBytes) const
{
    if (m_totalSize != totalSize)
        return false;
    if (m_path != targetPath && SameFileKey(m_path) != SameFileKey(targetPath))
        return false;
    // Only disjoint ranges in file order, each inside the file and not
    // empty, can tell which bytes are still missing; and they must be what
    // the record's own total says is missing, or it lost entries.
    int64_t previousEnd = -1;
    int64_t missing = 0;
    for (const ResumeEntry& e : m_entries) {
        if (e.start <= previousEnd || e.start > e.end || e.end >= totalSize || e.url.empty())
            return false;
        previousEnd = e.end;
        missing += e.end - e.start + 1;
    }
    // Written as a difference: a damaged record's count of downloaded bytes
    // can be anything, and a sum with it could overflow. The entries are
    // disjoint and inside the file, so `missing` never exceeds its size.
    int64_t wanted = wantedBytes < 0 ? totalSize : wantedBytes;
    return m_downloaded >= 0 && m_downloaded == wanted - missing;
}

void MakeFoldersAbove(const std::string& path)
{
    // The system's own limit (ENAMETOOLONG) stops prefixes that are too long;
    // cutting them short here would create directories under wrong names.
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/' || path[i] == '\\')
            MakeOneDir(path.substr(0, i));
    }
}

bool CreateSizedFile(const std::string& tempPath, int64_t totalSize, FileError* error, bool sparse)
{
    MakeFoldersAbove(tempPath);
    FileHandle file = OpenFileNoFollow(tempPath, FileOpen::CreateEmpty);
    if (file == kNoFile) {
        if (error)
            *error = LastFileError();
        return false;
    }
    FileError err = 0;
    // The error is fetched right after the failing call, since a later one such as the close could
    // replace it. A size of 0 needs no sizing step.
    if (totalSize > 0 && !(sparse ? SetSparseFileSize(file, totalSize) : ReserveFileSize(file, totalSize)))
        err = LastFileError();
    // An earlier error is kept, as it tells more about the cause than a failed close.
    if (!CloseFile(file) && err == 0)
        err = LastFileError();
    // A file without its full size is not left behind.
    if (err != 0)
        RemoveFile(tempPath);
    if (error)
        *error = err;
    return err == 0;
}

std::vector<std::pair<uint64_t, uint64_t>> PlanRanges(int64_t totalSize, int mirrors)
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    if (totalSize <= 0 || mirrors <= 0)
        return ranges;
    uint64_t size = static_cast<uint64_t>(totalSize);
    uint64_t n = static_cast<uint64_t>(mirrors);
    // Rounded up, so that n chunks cover the file. For 100 bytes and 3 mirrors the chunk is 34 and
    // the ranges are 0-34, 35-68 and 69-99.
    uint64_t chunk = (size + n - 1) / n;
    for (uint64_t k = 0; k < n; ++k) {
        uint64_t start = k * chunk + (k > 0 ? 1 : 0);
        // The last offset is capped at the file's end. With 2 bytes and 4 mirrors the first range
        // is 0-1 and the second 2-1, which is empty, so callers must expect a start after its end.
        uint64_t end = (k + 1) * chunk < size ? (k + 1) * chunk : size - 1;
        ranges.emplace_back(start, end);
    }
    return ranges;
}
