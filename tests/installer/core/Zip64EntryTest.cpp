// Taking an entry's true values from its zip64 field: which values the field
// holds, and in which order, follows from the markers in the 32-bit fields.
#include "Zip64Entry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t kMarker = 0xFFFFFFFF;

std::string Field(unsigned id, const std::string& data)
{
    std::string field;
    for (unsigned v : {id, static_cast<unsigned>(data.size())})
        field += static_cast<char>(v & 0xFF), field += static_cast<char>(v >> 8);
    return field + data;
}

std::string U64(uint64_t value)
{
    std::string bytes;
    for (int i = 0; i < 8; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

TEST(ApplyZip64Field, TakesTheMarkedValuesInTheFormatsOrder)
{
    // True values beyond 32 bits: uncompressed size, compressed size, local header offset.
    const uint64_t size = 0x123456789ull, packed = 0x2000000000ull, offset = 0x300000001ull;
    struct Case {
        const char* what;
        std::string extra;
        uint32_t uncompressed, compressed, offset;
        uint16_t disk;
        bool ok, usesZip64;
        uint64_t expectUncompressed, expectCompressed, expectOffset;
    } cases[] = {
        {"no field, no marker", "", 10, 8, 100, 0, true, false, 10, 8, 100},
        {"both sizes", Field(1, U64(size) + U64(packed)), kMarker, kMarker, 100, 0, true, true, size, packed,
         100},
        {"compressed size alone comes first", Field(1, U64(packed)), 10, kMarker, 100, 0, true, true, 10,
         packed, 100},
        {"offset alone", Field(1, U64(offset)), 10, 8, kMarker, 0, true, true, 10, 8, offset},
        {"all three, then the disk", Field(1, U64(size) + U64(packed) + U64(offset) + std::string(4, '\0')),
         kMarker, kMarker, kMarker, 0xFFFF, true, true, size, packed, offset},
        {"after another field", Field(0x5455, "\x01\x02\x03\x04\x05") + Field(1, U64(size) + U64(packed)),
         kMarker, kMarker, 100, 0, true, true, size, packed, 100},
        {"field without markers changes nothing", Field(1, U64(size)), 10, 8, 100, 0, true, false, 10, 8,
         100},
        {"marker without a field", "", kMarker, 8, 100, 0, false, true, 0, 0, 0},
        {"field too short for the marked values", Field(1, U64(size)), kMarker, kMarker, 100, 0, false, true,
         0, 0, 0},
        {"field too short for the disk", Field(1, U64(size)), kMarker, 8, 100, 0xFFFF, false, true, 0, 0, 0},
        {"field claims more than the extra data", Field(1, U64(size)).substr(0, 8), kMarker, 8, 100, 0, false,
         true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Zip64Entry entry;
        bool usesZip64 = !c.usesZip64;
        EXPECT_EQ(
            ApplyZip64Field(c.extra, c.uncompressed, c.compressed, c.offset, c.disk, &entry, &usesZip64),
            c.ok);
        EXPECT_EQ(usesZip64, c.usesZip64);
        if (c.ok) {
            EXPECT_EQ(entry.uncompressedSize, c.expectUncompressed);
            EXPECT_EQ(entry.compressedSize, c.expectCompressed);
            EXPECT_EQ(entry.localHeaderOffset, c.expectOffset);
        }
    }
}

}  // namespace
