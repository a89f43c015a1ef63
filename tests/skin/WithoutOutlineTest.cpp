// A program linked with orvane_skin_without_outline lacks only the outline picture.
#include "Resources.h"

#include <gtest/gtest.h>

TEST(ResourcesWithoutOutline, OutlineIsAbsentTheRestPresent)
{
    ResourceBlock block = {nullptr, 0};
    EXPECT_FALSE(FindResourceBlock(IDR_OUTLINE_PNG, RES_TYPE_PNG, &block));
    // Checked before the lookups below reuse the block: a failed lookup must leave the data
    // pointer null.
    EXPECT_EQ(block.data, nullptr);
    EXPECT_FALSE(FindResourceBlock(IDR_OUTLINE_PNG_2X, RES_TYPE_PNG, &block));
    // These must succeed, or a program linked with no resources at all would pass the absence
    // checks above.
    EXPECT_TRUE(FindResourceBlock(IDR_SKIN_ZIP, RES_TYPE_ZIP, &block));
    EXPECT_TRUE(FindResourceBlock(IDD_SHELL, RES_TYPE_DIALOG, &block));
    EXPECT_TRUE(FindResourceBlock(IDI_MAIN, RES_TYPE_ICON, &block));
    EXPECT_TRUE(FindResourceBlock(IDR_MANIFEST, RES_TYPE_MANIFEST, &block));
}
