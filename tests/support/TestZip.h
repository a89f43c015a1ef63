// Package archives for tests, written with minizip's zip writer: entries made
// on Windows or Unix, with extra fields, and entries whose compressed data,
// size and CRC are given as they are (to make broken archives).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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
        : name(std::move(entryName)), data(std::move(entryData)), flag(entryFlag), versionMadeBy(madeBy),
          externalAttr(attributes)
    {
    }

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
};

inline void WriteZip(const std::string& path, const std::vector<Entry>& entries, bool zip64 = false)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const Entry& entry : entries) {
        zip_fileinfo info = {};
        info.external_fa = entry.externalAttr;
        const auto extraSize = static_cast<uInt>(entry.extra.size());
        ASSERT_EQ(zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, entry.extra.data(), extraSize,
                                          entry.extra.data(), extraSize, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION,
                                          entry.raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                          0, entry.versionMadeBy, entry.flag, zip64 || entry.raw ? 1 : 0),
                  ZIP_OK);
        if (!entry.data.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())), ZIP_OK);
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
inline std::string Deflate(const std::string& data, bool endStream = true)
{
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY),
              Z_OK);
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
inline Entry RawEntry(const std::string& name, const std::string& compressed, uint64_t declaredSize, uLong declaredCrc)
{
    Entry entry{name, compressed};
    entry.raw = true;
    entry.declaredSize = declaredSize;
    entry.declaredCrc = declaredCrc;
    return entry;
}

}  // namespace testzip
