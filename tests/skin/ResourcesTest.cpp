// The resource lookup over the program's embedded skin.
#include "Resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The length is stored because a signature may contain zero bytes: strlen would give 0 for the
// icon's and 1 for the dialog's.
struct Expected {
    int id;
    const char* type;
    const char* magic;  // first bytes of the data
    size_t magicSize;
};

const Expected kAll[] = {
    {IDR_SKIN_ZIP, RES_TYPE_ZIP, "PK\x03\x04", 4},
    {IDR_OUTLINE_PNG, RES_TYPE_PNG, "\x89PNG\r\n\x1a\n", 8},
    {IDR_SKIN_ZIP_2X, RES_TYPE_ZIP, "PK\x03\x04", 4},
    {IDR_OUTLINE_PNG_2X, RES_TYPE_PNG, "\x89PNG\r\n\x1a\n", 8},
    {IDD_SHELL, RES_TYPE_DIALOG, "\x01\x00\xff\xff", 4},
    {IDI_MAIN, RES_TYPE_ICON, "\x00\x00\x01\x00\x03\x00", 6},
    {IDR_MANIFEST, RES_TYPE_MANIFEST, "<?xml", 5},
};

}  // namespace

TEST(Resources, EveryResourceIsFoundWithItsData)
{
    for (const Expected& e : kAll) {
        SCOPED_TRACE(std::to_string(e.id) + " " + e.type);
        ResourceBlock block = {nullptr, 0};
        ASSERT_TRUE(FindResourceBlock(e.id, e.type, &block));
        ASSERT_NE(block.data, nullptr);
        // More than the signature must be there, which also keeps the memcmp below within the
        // block.
        ASSERT_GT(block.size, e.magicSize);
        EXPECT_EQ(std::memcmp(block.data, e.magic, e.magicSize), 0);
        // The same block again: the data is not copied per call.
        ResourceBlock again = {nullptr, 0};
        ASSERT_TRUE(FindResourceBlock(e.id, e.type, &again));
        EXPECT_EQ(again.data, block.data);
        EXPECT_EQ(again.size, block.size);
    }
    ResourceBlock dialog = {nullptr, 0};
    ASSERT_TRUE(FindResourceBlock(IDD_SHELL, RES_TYPE_DIALOG, &dialog));
    EXPECT_EQ(dialog.size, 64u);
}

TEST(Resources, WrongIdOrTypeIsAbsent)
{
    // Id and type have to match together, and the type exactly: lower case, empty and null types
    // are all absent.
    const struct {
        int id;
        const char* type;
    } cases[] = {
        {102, "PNG"}, {104, "ZIP"}, {103, "ZIP"}, {102, "zip"}, {102, ""}, {102, nullptr}, {0, "ZIP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + (c.type ? c.type : "(null)"));
        // Starts with leftover values on purpose: only a lookup that clears the block on failure
        // passes, whereas a block that began empty would hide one that leaves it untouched.
        ResourceBlock block = {reinterpret_cast<const unsigned char*>("x"), 7};
        EXPECT_FALSE(FindResourceBlock(c.id, c.type, &block));
        EXPECT_EQ(block.data, nullptr);
        EXPECT_EQ(block.size, 0u);
    }
    // A null block is allowed when the caller only asks whether the resource exists.
    EXPECT_TRUE(FindResourceBlock(IDR_SKIN_ZIP, RES_TYPE_ZIP, nullptr));
}
