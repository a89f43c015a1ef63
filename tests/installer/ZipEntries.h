// The entries of a ZIP archive as a manifest lists them (offsets, sizes,
// CRC, method, SHA-256 of the unpacked bytes), read from the archive's
// central directory: for tests whose archives the publisher's tool did not
// make (on Windows, where it does not run).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Manifest.h"
#include "Sha256.h"

// Reads a little-endian number by going from the last byte to the first: 34 12 gives 0x1234. At
// most 4 bytes fit the result, and the caller must keep at + bytes within zip.
inline uint32_t ZipEntriesLe(const std::string& zip, size_t at, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(zip[at + static_cast<size_t>(i)]);
    return value;
}

// The output buffer is made once and does not grow, so size must be the unpacked size that the
// directory records.
inline std::string InflateRaw(const std::string& data, size_t size)
{
    std::string out(size, '\0');
    z_stream zs{};
    // Negative window bits select a bare deflate stream; ZIP data has no zlib header or checksum
    // around it.
    inflateInit2(&zs, -MAX_WBITS);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    return out;
}

inline std::vector<StoredEntry> StoredEntriesOf(const std::string& zip)
{
    std::vector<StoredEntry> entries;
    // Searched from the back because the end record follows the entries and their directory.
    // Without one the result is an empty list.
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos)
        return entries;
    // In the end record, offset 10 holds the number of entries and offset 16 the start of the
    // central directory.
    const uint32_t count = ZipEntriesLe(zip, end + 10, 2);
    size_t at = ZipEntriesLe(zip, end + 16, 4);
    for (uint32_t i = 0; i < count; ++i) {
        StoredEntry e;
        const uint32_t madeBy = ZipEntriesLe(zip, at + 4, 2);
        e.method = static_cast<uint16_t>(ZipEntriesLe(zip, at + 10, 2));
        e.crc = ZipEntriesLe(zip, at + 16, 4);
        e.compressedSize = ZipEntriesLe(zip, at + 20, 4);
        e.size = ZipEntriesLe(zip, at + 24, 4);
        const size_t nameLength = ZipEntriesLe(zip, at + 28, 2), extraLength = ZipEntriesLe(zip, at + 30, 2),
                     commentLength = ZipEntriesLe(zip, at + 32, 2);
        const uint32_t attributes = ZipEntriesLe(zip, at + 38, 4);
        e.headerOffset = ZipEntriesLe(zip, at + 42, 4);
        e.name = zip.substr(at + 46, nameLength);
        e.folder = !e.name.empty() && e.name.back() == '/';
        // A high byte of 3 means made on Unix, where the upper half of the attributes is the file
        // mode: 0x81A40000 gives 0100644, masked to 0644. Entries from other systems get 0.
        e.mode = (madeBy >> 8) == 3 ? (attributes >> 16) & 07777 : 0;
        const size_t local = static_cast<size_t>(e.headerOffset);
        // The local header has its own name and extra lengths. Its extra field may differ from the
        // directory's, so extraLength cannot be used to find the data.
        const size_t data = local + 30 + ZipEntriesLe(zip, local + 26, 2) + ZipEntriesLe(zip, local + 28, 2);
        const std::string stored = zip.substr(data, static_cast<size_t>(e.compressedSize));
        const std::string bytes = e.method == 8 ? InflateRaw(stored, static_cast<size_t>(e.size)) : stored;
        Sha256 hash;
        hash.Update(bytes.data(), bytes.size());
        e.sha256 = hash.Final();
        entries.push_back(e);
        // Directory records vary in length: 46 fixed bytes, then name, extra field and comment.
        at += 46 + nameLength + extraLength + commentLength;
    }
    return entries;
}
