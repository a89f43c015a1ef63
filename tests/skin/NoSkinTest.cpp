// A program linked without any skin library links and finds no resources.
#include "Resources.h"

#include <gtest/gtest.h>

TEST(ResourcesWithoutSkin, NothingIsFound)
{
    ResourceBlock block = {nullptr, 0};
    EXPECT_FALSE(FindResourceBlock(IDR_SKIN_ZIP, RES_TYPE_ZIP, &block));
    EXPECT_FALSE(FindResourceBlock(IDR_OUTLINE_PNG, RES_TYPE_PNG, &block));
    EXPECT_EQ(block.data, nullptr);
    EXPECT_EQ(block.size, 0u);
}
