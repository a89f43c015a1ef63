/*
 * Checks that tick differences and comparisons stay right when the 32-bit counter wraps, and that
 * the counter follows real time.
 */
#include "Tick.h"

#include <gtest/gtest.h>

#include <thread>

TEST(TickTest, ComparisonsSurviveTheWrap)
{
    struct Case {
        uint32_t now, since;
        uint32_t elapsed;
    };
    const Case cases[] = {
        {1000, 0, 1000},
        {0x00000010u, 0xFFFFFFF0u, 0x20},  // across the wrap
        {5, 5, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TickElapsed(c.now, c.since), c.elapsed);
        EXPECT_TRUE(TickReached(c.now, c.since));
        EXPECT_EQ(TickReached(c.since, c.now), c.elapsed == 0);
    }
    // 0x05 - 0xFFFFFF00 is 0x105 modulo 2^32, so the smaller number is the later tick.
    EXPECT_TRUE(TickReached(0x00000005u, 0xFFFFFF00u));
    EXPECT_FALSE(TickReached(0xFFFFFF00u, 0x00000005u));
}

TEST(TickTest, TickAdvancesWithTheClock)
{
    uint32_t start = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Five below the sleep, so a coarse tick passes.
    EXPECT_GE(TickElapsed(GetTickCount(), start), 25u);
}
