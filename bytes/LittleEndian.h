// Little-endian numbers of 16, 32 and 64 bits, as ZIP records, minisign's
// blobs, icons, bitmaps, dialog templates and our own files on disk hold
// them: read from and written to memory, or appended to a std::string or a
// std::vector of bytes. Byte by byte, so any alignment and any host order do.
#pragma once

#include <cstdint>

inline uint16_t LoadLe16(const void* at)
{
    const auto* p = static_cast<const unsigned char*>(at);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t LoadLe32(const void* at)
{
    const auto* p = static_cast<const unsigned char*>(at);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t LoadLe64(const void* at)
{
    const auto* p = static_cast<const unsigned char*>(at);
    return LoadLe32(p) | static_cast<uint64_t>(LoadLe32(p + 4)) << 32;
}

inline void StoreLe16(void* at, uint16_t value)
{
    auto* p = static_cast<unsigned char*>(at);
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

inline void StoreLe32(void* at, uint32_t value)
{
    auto* p = static_cast<unsigned char*>(at);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline void StoreLe64(void* at, uint64_t value)
{
    auto* p = static_cast<unsigned char*>(at);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// `out` is a std::string or a std::vector of char or unsigned char.
template <class Bytes>
void AppendLe16(Bytes& out, uint16_t value)
{
    out.push_back(static_cast<typename Bytes::value_type>(value & 0xFF));
    out.push_back(static_cast<typename Bytes::value_type>(value >> 8));
}

template <class Bytes>
void AppendLe32(Bytes& out, uint32_t value)
{
    AppendLe16(out, static_cast<uint16_t>(value & 0xFFFF));
    AppendLe16(out, static_cast<uint16_t>(value >> 16));
}

template <class Bytes>
void AppendLe64(Bytes& out, uint64_t value)
{
    AppendLe32(out, static_cast<uint32_t>(value & 0xFFFFFFFFu));
    AppendLe32(out, static_cast<uint32_t>(value >> 32));
}
