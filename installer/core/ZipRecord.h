// Reading the fields of ZIP records: little-endian numbers and the tagged
// fields of an entry's extra data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline uint16_t ZipLe16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t ZipLe32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t ZipLe64(const unsigned char* p)
{
    return ZipLe32(p) | static_cast<uint64_t>(ZipLe32(p + 4)) << 32;
}

// The data of the first field tagged id in an entry's extra data. False when
// there is none, or when a field before it claims more bytes than are left.
inline bool FindExtraField(const std::string& extra, unsigned id, const unsigned char** data, size_t* size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(extra.data());
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        unsigned fieldId = ZipLe16(bytes + at);
        size_t fieldSize = ZipLe16(bytes + at + 2);
        at += 4;
        if (fieldSize > extra.size() - at)
            return false;
        if (fieldId == id) {
            *data = bytes + at;
            *size = fieldSize;
            return true;
        }
        at += fieldSize;
    }
    return false;
}
