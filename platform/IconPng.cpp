/*
 * Picks the widest picture of an icon directory and returns it as PNG. Stored PNG bytes are copied
 * out; other data goes to BitmapToPng, which reorders the pixels into top-down RGBA rows,
 * compresses them with zlib and wraps them in PNG chunks. Input that fails a check gives an empty
 * string.
 */
#include "IconPng.h"

#include <cstdint>
#include <vector>

#include <zlib.h>

#include "LittleEndian.h"

namespace {

constexpr size_t kIconDirSize = 6;
constexpr size_t kIconEntrySize = 16;
constexpr size_t kBitmapHeaderSize = 40;
// The array also holds the literal's terminator, so its uses pass the length 8.
const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

void PutBe32(std::string& out, uint32_t v)
{
    // PNG stores integers with the highest byte first: 256 becomes 00 00 01 00.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

void PutChunk(std::string& out, const char* type, const std::string& data)
{
    PutBe32(out, static_cast<uint32_t>(data.size()));
    // The checksum covers type and data but not the length, so these two are joined before it is
    // computed.
    std::string body = std::string(type, 4) + data;
    out += body;
    PutBe32(out, static_cast<uint32_t>(
                     crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A bottom-up 32-bit BGRA bitmap (the icon's colour picture; the AND mask
// after it is not needed when there is an alpha channel) as PNG.
std::string BitmapToPng(const unsigned char* dib, size_t size)
{
    if (size < kBitmapHeaderSize || LoadLe32(dib) < kBitmapHeaderSize)
        return std::string();
    const auto width = static_cast<int32_t>(LoadLe32(dib + 4));
    // A stored height of 64 means 32 rows of colour followed by 32 rows of mask.
    const auto height = static_cast<int32_t>(LoadLe32(dib + 8)) / 2;  // colour picture and mask
    // The limit of 1024 also bounds the pixel data to 4 MiB, which keeps the size products below
    // from overflowing.
    if (width <= 0 || height <= 0 || width > 1024 || height > 1024 || LoadLe16(dib + 14) != 32 ||
        LoadLe32(dib + 16) != 0)
        return std::string();
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const unsigned char* pixels = dib + LoadLe32(dib);
    if (LoadLe32(dib) + rowBytes * static_cast<size_t>(height) > size)
        return std::string();

    // An alpha channel that is zero throughout is taken as unused and written as opaque; otherwise
    // the whole picture would be invisible.
    bool anyAlpha = false;
    for (size_t i = 3; i < rowBytes * static_cast<size_t>(height); i += 4)
        anyAlpha = anyAlpha || pixels[i] != 0;
    std::string raw;
    raw.reserve((rowBytes + 1) * static_cast<size_t>(height));
    // The bitmap stores its bottom row first and PNG its top row first, hence the walk from the
    // last row back.
    for (int32_t y = height - 1; y >= 0; --y) {
        raw += '\0';  // filter: none
        const unsigned char* row = pixels + rowBytes * static_cast<size_t>(y);
        for (int32_t x = 0; x < width; ++x, row += 4) {
            raw += static_cast<char>(row[2]);
            raw += static_cast<char>(row[1]);
            raw += static_cast<char>(row[0]);
            raw += static_cast<char>(anyAlpha ? row[3] : 0xFF);
        }
    }
    std::vector<Bytef> packed(compressBound(static_cast<uLong>(raw.size())));
    uLongf packedSize = static_cast<uLongf>(packed.size());
    // packedSize goes in as the room available and comes out as the bytes written, so IDAT is cut
    // to it.
    if (compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        return std::string();

    std::string header;
    PutBe32(header, static_cast<uint32_t>(width));
    PutBe32(header, static_cast<uint32_t>(height));
    header +=
        std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter choice, no interlace
    std::string png(kPngSignature, 8);
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedSize));
    PutChunk(png, "IEND", std::string());
    return png;
}

}  // namespace

std::string IconToPng(const unsigned char* ico, size_t size)
{
    if (!ico || size < kIconDirSize || LoadLe16(ico) != 0 || LoadLe16(ico + 2) != 1)
        return std::string();
    const uint32_t count = LoadLe16(ico + 4);
    if (kIconDirSize + count * kIconEntrySize > size)
        return std::string();
    // The largest picture; a width byte of 0 means 256.
    const unsigned char* best = nullptr;
    uint32_t bestWidth = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* entry = ico + kIconDirSize + i * kIconEntrySize;
        uint32_t width = entry[0] ? entry[0] : 256;
        // The strict comparison keeps the first of several equally wide pictures; colour depth
        // plays no part.
        if (width > bestWidth) {
            bestWidth = width;
            best = entry;
        }
    }
    if (!best)
        return std::string();
    const uint32_t length = LoadLe32(best + 8);
    const uint32_t offset = LoadLe32(best + 12);
    // Subtracting, once offset is known to be within size, avoids a sum of two 32-bit values that
    // could wrap.
    if (offset > size || length > size - offset)
        return std::string();
    const unsigned char* picture = ico + offset;
    if (length >= 8 &&
        std::string(reinterpret_cast<const char*>(picture), 8) == std::string(kPngSignature, 8))
        return std::string(reinterpret_cast<const char*>(picture), length);
    return BitmapToPng(picture, length);
}
