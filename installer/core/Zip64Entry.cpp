#include "Zip64Entry.h"

#include <new>
#include <utility>

#include "ZipRecord.h"

namespace {

constexpr uint32_t kCentralRecordSignature = 0x02014b50;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr size_t kCentralRecordSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr unsigned kZip64FieldId = 0x0001;
constexpr uint32_t kMarker32 = 0xFFFFFFFF;
constexpr uint16_t kMarker16 = 0xFFFF;
constexpr uint16_t kEncryptedFlag = 1;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
// Compressed bytes read from the archive at a time.
constexpr size_t kInputSize = 65536;

}  // namespace

bool ApplyZip64Field(const std::string& extra, uint32_t uncompressed32, uint32_t compressed32,
                     uint32_t offset32, uint16_t disk16, Zip64Entry* entry, bool* usesZip64)
{
    entry->uncompressedSize = uncompressed32;
    entry->compressedSize = compressed32;
    entry->localHeaderOffset = offset32;
    *usesZip64 = uncompressed32 == kMarker32 || compressed32 == kMarker32 || offset32 == kMarker32;
    const unsigned char* field = nullptr;
    size_t size = 0;
    if (!FindExtraField(extra, kZip64FieldId, &field, &size))
        return !*usesZip64;

    size_t at = 0;
    auto take64 = [&](uint32_t value32, uint64_t* value) {
        if (value32 != kMarker32)
            return true;
        if (size - at < 8)
            return false;
        *value = LoadLe64(field + at);
        at += 8;
        return true;
    };
    if (!take64(uncompressed32, &entry->uncompressedSize) || !take64(compressed32, &entry->compressedSize) ||
        !take64(offset32, &entry->localHeaderOffset))
        return false;
    // The disk number comes last and is not needed: minizip reads no archive
    // split over several disks.
    return disk16 != kMarker16 || size - at >= 4;
}

Zip64EntryReader::Zip64EntryReader(std::string archivePath) : m_archivePath(std::move(archivePath)) {}

Zip64EntryReader::~Zip64EntryReader()
{
    Close();
    if (m_file)
        fclose(m_file);
}

Zip64EntryReader::Kind Zip64EntryReader::Inspect(unzFile archive, const std::string& rawName,
                                                 const std::string& extra, Zip64Entry* entry)
{
    const unsigned char* field = nullptr;
    size_t fieldSize = 0;
    if (!FindExtraField(extra, kZip64FieldId, &field, &fieldSize))
        return Kind::Ordinary;

    // minizip tells where the record of its current entry lies, counted from
    // the start of the archive. Data before the archive (a self-extracting
    // stub) would shift it; the name check below then leaves the entry to minizip.
    uint64_t position = unzGetOffset64(archive);
    std::string record(kCentralRecordSize + rawName.size(), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(&record[0]);
    if (!OpenFile() || !ReadAt(position, bytes, record.size()) ||
        LoadLe32(bytes) != kCentralRecordSignature || size_t{LoadLe16(bytes + 28)} != rawName.size() ||
        size_t{LoadLe16(bytes + 30)} != extra.size() ||
        record.compare(kCentralRecordSize, rawName.size(), rawName) != 0)
        return Kind::Ordinary;

    bool usesZip64 = false;
    // uncompressed size at 24, compressed size at 20, local header offset at 42, disk at 34
    if (!ApplyZip64Field(extra, LoadLe32(bytes + 24), LoadLe32(bytes + 20), LoadLe32(bytes + 42),
                         LoadLe16(bytes + 34), entry, &usesZip64))
        return Kind::Broken;
    if (!usesZip64)
        return Kind::Ordinary;
    entry->flag = LoadLe16(bytes + 8);
    entry->method = LoadLe16(bytes + 10);
    entry->crc = LoadLe32(bytes + 16);
    return Kind::Zip64;
}

bool Zip64EntryReader::Open(const Zip64Entry& entry)
{
    Close();
    if ((entry.flag & kEncryptedFlag) || (entry.method != kStored && entry.method != kDeflated))
        return false;
    unsigned char header[kLocalHeaderSize];
    if (!OpenFile() || !ReadAt(entry.localHeaderOffset, header, sizeof header) ||
        LoadLe32(header) != kLocalHeaderSignature)
        return false;
    // The local header carries its own name and extra data; the entry's data follow them.
    uint64_t dataStart =
        entry.localHeaderOffset + kLocalHeaderSize + LoadLe16(header + 26) + LoadLe16(header + 28);
    if (fseeko64(m_file, static_cast<off64_t>(dataStart), SEEK_SET) != 0)
        return false;
    if (!m_input)
        m_input.reset(new (std::nothrow) unsigned char[kInputSize]);
    if (!m_input)
        return false;

    m_stream = z_stream{};
    if (entry.method == kDeflated) {
        // Raw deflate: the entry's data carry no zlib header.
        if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK)
            return false;
        m_inflating = true;
    }
    m_method = entry.method;
    m_compressedLeft = entry.compressedSize;
    m_expectedCrc = entry.crc;
    m_crc = crc32(0L, Z_NULL, 0);
    m_ended = false;
    m_broken = false;
    // Stored data are their own uncompressed bytes.
    if (m_method == kStored && entry.compressedSize != entry.uncompressedSize)
        m_broken = true;
    return true;
}

int Zip64EntryReader::Read(char* buffer, unsigned size)
{
    if (m_broken)
        return -1;
    if (m_ended || size == 0)
        return 0;
    int got = m_method == kStored ? ReadStored(buffer, size) : ReadDeflated(buffer, size);
    if (got < 0)
        m_broken = true;
    else if (got > 0)
        m_crc = crc32(m_crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(got));
    return got;
}

bool Zip64EntryReader::Close()
{
    if (m_inflating)
        inflateEnd(&m_stream);
    m_inflating = false;
    bool whole = m_ended && !m_broken && m_crc == m_expectedCrc;
    m_ended = false;
    m_broken = false;
    return whole;
}

bool Zip64EntryReader::OpenFile()
{
    // The same 64-bit stdio functions that minizip opens the archive with.
    if (!m_file)
        m_file = fopen64(m_archivePath.c_str(), "rb");
    return m_file != nullptr;
}

bool Zip64EntryReader::ReadAt(uint64_t position, unsigned char* data, size_t size)
{
    return fseeko64(m_file, static_cast<off64_t>(position), SEEK_SET) == 0 &&
           fread(data, 1, size, m_file) == size;
}

int Zip64EntryReader::ReadStored(char* buffer, unsigned size)
{
    if (m_compressedLeft == 0) {
        m_ended = true;
        return 0;
    }
    size_t want = m_compressedLeft < size ? static_cast<size_t>(m_compressedLeft) : size;
    if (fread(buffer, 1, want, m_file) != want)
        return -1;
    m_compressedLeft -= want;
    return static_cast<int>(want);
}

int Zip64EntryReader::ReadDeflated(char* buffer, unsigned size)
{
    m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
    m_stream.avail_out = size;
    while (m_stream.avail_out > 0) {
        if (m_stream.avail_in == 0 && m_compressedLeft > 0) {
            size_t want = m_compressedLeft < kInputSize ? static_cast<size_t>(m_compressedLeft) : kInputSize;
            if (fread(m_input.get(), 1, want, m_file) != want)
                return -1;
            m_compressedLeft -= want;
            m_stream.next_in = m_input.get();
            m_stream.avail_in = static_cast<uInt>(want);
        }
        // Even without input left, inflate may still hold output: the rest of
        // a match that the last call had no room for.
        int result = inflate(&m_stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            m_ended = true;
            break;
        }
        // No progress with every compressed byte read: the stream is cut short.
        if (result == Z_BUF_ERROR && m_stream.avail_in == 0 && m_compressedLeft == 0)
            return -1;
        if (result != Z_OK && result != Z_BUF_ERROR)
            return -1;
    }
    return static_cast<int>(size - m_stream.avail_out);
}
