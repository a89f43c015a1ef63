// Package archives for tests, written with minizip's zip writer: entries made
// on Windows or Unix, with extra fields, and entries whose compressed data,
// size and CRC are given as they are (to make broken archives). WriteZip64
// writes the same entries by hand the way archivers write entries of 4 GiB and
// more: 0xFFFFFFFF in the 32-bit fields and the true values in the zip64 field.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <minizip/zip.h>
#include <zlib.h>

namespace testzip {

constexpr uLong kMadeOnUnix = (3u << 8) | 20;
constexpr uLong kUtf8Flag = 1u << 11;

struct Entry {
    Entry(std::string entryName, std::string entryData, uLong entryFlag = kUtf8Flag, uLong madeBy = 20,
          uLong attributes = 0)
        : name(std::move(entryName)),
          data(std::move(entryData)),
          flag(entryFlag),
          versionMadeBy(madeBy),
          externalAttr(attributes)
    {}

    std::string name;
    std::string data;
    uLong flag = kUtf8Flag;
    uLong versionMadeBy = 20;  // made on MS-DOS/Windows
    uLong externalAttr = 0;
    std::string extra;  // extra field, local and central
    // When set, data are raw deflate bytes written as they are, and the entry
    // declares this size and CRC whatever the data hold.
    bool raw = false;
    uint64_t declaredSize = 0;
    uLong declaredCrc = 0;
    bool stored = false;  // stored as it is rather than deflated
    // WriteZip64 only: bytes of nothing (a hole in a sparse file) before the
    // entry, to place it beyond 4 GiB without writing gigabytes.
    uint64_t gapBefore = 0;
};

inline void WriteZip(const std::string& path, const std::vector<Entry>& entries, bool zip64 = false)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const Entry& entry : entries) {
        zip_fileinfo info = {};
        info.external_fa = entry.externalAttr;
        const auto extraSize = static_cast<uInt>(entry.extra.size());
        ASSERT_EQ(zipOpenNewFileInZip4_64(
                      zip, entry.name.c_str(), &info, entry.extra.data(), extraSize, entry.extra.data(),
                      extraSize, nullptr, entry.stored ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION,
                      entry.raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                      entry.versionMadeBy, entry.flag, zip64 || entry.raw ? 1 : 0),
                  ZIP_OK);
        if (!entry.data.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())),
                      ZIP_OK);
        }
        if (entry.raw)
            ASSERT_EQ(zipCloseFileInZipRaw64(zip, entry.declaredSize, entry.declaredCrc), ZIP_OK);
        else
            ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

inline uLong Crc(const std::string& data)
{
    return crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
}

// Raw deflate bytes of data; with endStream false the stream is left open
// after a full flush, so that more blocks may follow.
inline std::string Deflate(const std::string& data, bool endStream = true, int level = Z_DEFAULT_COMPRESSION)
{
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, endStream ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// An entry whose compressed data and declared size and CRC are given as they are.
inline Entry RawEntry(const std::string& name, const std::string& compressed, uint64_t declaredSize,
                      uLong declaredCrc)
{
    Entry entry{name, compressed};
    entry.raw = true;
    entry.declaredSize = declaredSize;
    entry.declaredCrc = declaredCrc;
    return entry;
}

// Little-endian fields of a ZIP record.
class Record
{
public:
    Record& U16(uint64_t value) { return Put(value, 2); }
    Record& U32(uint64_t value) { return Put(value, 4); }
    Record& U64(uint64_t value) { return Put(value, 8); }
    Record& Bytes(const std::string& bytes)
    {
        m_bytes += bytes;
        return *this;
    }
    const std::string& bytes() const { return m_bytes; }

private:
    Record& Put(uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            m_bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
        return *this;
    }
    std::string m_bytes;
};

// Writes every entry with 0xFFFFFFFF for both sizes in its local header and
// central directory record and the true sizes in zip64 fields; the local
// header offset is marked too when it lies beyond 4 GiB. The archive ends with
// the zip64 end records.
inline void WriteZip64(const std::string& path, const std::vector<Entry>& entries)
{
    constexpr uint64_t kMarker = 0xFFFFFFFF;
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    Record central;
    auto write = [&](const std::string& bytes) {
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    };
    for (const Entry& entry : entries) {
        if (entry.gapBefore) {
            ASSERT_EQ(fseeko(file, static_cast<off_t>(entry.gapBefore), SEEK_CUR), 0);
        }
        const uint64_t offset = static_cast<uint64_t>(ftello(file));
        const std::string data = entry.raw || entry.stored ? entry.data : Deflate(entry.data);
        const uint64_t size = entry.raw ? entry.declaredSize : entry.data.size();
        const uLong crc = entry.raw ? entry.declaredCrc : Crc(entry.data);
        const unsigned method = entry.stored ? 0 : Z_DEFLATED;
        const std::string sizes = Record().U16(1).U16(16).U64(size).U64(data.size()).bytes();
        write(Record()
                  .U32(0x04034b50)
                  .U16(45)
                  .U16(entry.flag)
                  .U16(method)
                  .U16(0)
                  .U16(0x21)
                  .U32(crc)
                  .U32(kMarker)
                  .U32(kMarker)
                  .U16(entry.name.size())
                  .U16(sizes.size() + entry.extra.size())
                  .Bytes(entry.name)
                  .Bytes(sizes)
                  .Bytes(entry.extra)
                  .bytes());
        write(data);

        const bool farAway = offset >= kMarker;
        Record zip64;
        zip64.U16(1).U16(farAway ? 24 : 16).U64(size).U64(data.size());
        if (farAway)
            zip64.U64(offset);
        central.U32(0x02014b50)
            .U16(entry.versionMadeBy)
            .U16(45)
            .U16(entry.flag)
            .U16(method)
            .U16(0)
            .U16(0x21)
            .U32(crc)
            .U32(kMarker)
            .U32(kMarker)
            .U16(entry.name.size())
            .U16(zip64.bytes().size() + entry.extra.size())
            .U16(0)
            .U16(0)
            .U16(0)
            .U32(entry.externalAttr)
            .U32(farAway ? kMarker : offset)
            .Bytes(entry.name)
            .Bytes(zip64.bytes())
            .Bytes(entry.extra);
    }
    const uint64_t centralOffset = static_cast<uint64_t>(ftello(file));
    write(central.bytes());
    const uint64_t endOffset = static_cast<uint64_t>(ftello(file));
    const uint64_t count = entries.size();
    write(Record()
              .U32(0x06064b50)
              .U64(44)
              .U16(45)
              .U16(45)
              .U32(0)
              .U32(0)
              .U64(count)
              .U64(count)
              .U64(central.bytes().size())
              .U64(centralOffset)  // zip64 end of central directory
              .U32(0x07064b50)
              .U32(0)
              .U64(endOffset)
              .U32(1)  // its locator
              .U32(0x06054b50)
              .U16(0)
              .U16(0)
              .U16(count)
              .U16(count)
              .U32(central.bytes().size())
              .U32(centralOffset >= kMarker ? kMarker : centralOffset)
              .U16(0)
              .bytes());
    ASSERT_EQ(fclose(file), 0);
}

}  // namespace testzip
