// The player's speed limit: the rates the command line and the settings file
// may hold, the window's choices one click after another, and the rate's words.
#include "SpeedLimit.h"

#include <gtest/gtest.h>

#include "PlayerText.h"

namespace {

TEST(SpeedLimit, RatesAreBytesPerSecondWith1024BasedUnits)
{
    const struct {
        const char* text;
        int64_t rate;  // -1: not a rate
    } cases[] = {
        {"500K", 500 * 1024},
        {"2M", 2 << 20},
        {"1.5M", 1572864},
        {"1.5m", 1572864},
        {"0.5k", 512},
        {"1048576", 1048576},
        {"0", 0},
        {"0M", 0},
        {"1.0000004K", 1024},  // rounded to the nearest byte
        {"0.0004K", -1},       // a limit that rounds to no byte at all
        {"1.5", -1},           // bytes are whole
        {"", -1},
        {"M", -1},
        {".5M", -1},
        {"1.M", -1},
        {"-1M", -1},
        {"+1M", -1},
        {" 1M", -1},
        {"1M ", -1},
        {"1MB", -1},
        {"1G", -1},
        {"1,5M", -1},
        {"1048576M", 1099511627776},  // the largest
        {"1048577M", -1},
        {"99999999999999999999999", -1},  // would overflow
    };
    for (const auto& c : cases) {
        const std::optional<int64_t> rate = ParseRate(c.text);
        if (c.rate < 0)
            EXPECT_FALSE(rate) << c.text << " read as " << *rate;
        else
            EXPECT_EQ(rate.value_or(-1), c.rate) << c.text;
    }
}

TEST(SpeedLimit, EachClickTakesTheNextRateAndAfterTheLastTurnsItOff)
{
    int64_t limit = 0;
    std::vector<int64_t> seen;
    for (int click = 0; click < 6; ++click)
        seen.push_back(limit = NextSpeedLimit(limit));
    EXPECT_EQ(seen, (std::vector<int64_t>{1 << 20, 2 << 20, 5 << 20, 10 << 20, 20 << 20, 0}));
    // A rate written into the settings file by hand goes on to the next offered one.
    EXPECT_EQ(NextSpeedLimit(3 << 20), 5 << 20);
    EXPECT_EQ(NextSpeedLimit(int64_t{40} << 20), 0);
}

TEST(SpeedLimit, WordsNameTheRateInTheUnitsTheCommandLineTakes)
{
    const struct {
        int64_t rate;
        const char* shown;
    } cases[] = {{800, "800 B/s"},
                 {500 * 1024, "500 KB/s"},
                 {2 << 20, "2 MB/s"},
                 {1572864, "1.5 MB/s"},
                 {20 << 20, "20 MB/s"},
                 {1024, "1 KB/s"},
                 {(1 << 20) - 1, "1024 KB/s"}};  // rounded, never a wrong unit
    for (const auto& c : cases)
        EXPECT_EQ(FormatRate(c.rate), c.shown) << c.rate;
    EXPECT_EQ(SpeedLimitCaption(2 << 20), PlayerText(TextId::SpeedLimitCaption, {"2 MB/s"}));
    EXPECT_EQ(SpeedLimitCaption(0),
              PlayerText(TextId::SpeedLimitCaption, {PlayerText(TextId::SpeedLimitOff)}));
}

}  // namespace
