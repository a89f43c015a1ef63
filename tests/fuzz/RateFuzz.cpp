// libFuzzer target for a speed limit's rate (the quiet install's --limit-rate,
// the settings file's SpeedLimit). Built and run by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "FuzzCheck.h"
#include "SpeedLimit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<int64_t> rate = ParseRate(text);
    if (!rate)
        return 0;
    // Every rate is a limit the engine can take, written as bytes it reads back the same.
    FUZZ_CHECK(*rate >= 0 && *rate <= kMaxSpeedLimit);
    FUZZ_CHECK(ParseRate(std::to_string(*rate)) == rate);
    // The same digits in the other unit's case mean the same rate.
    std::string otherCase = text;
    for (char& c : otherCase)
        c = c == 'k' ? 'K' : c == 'K' ? 'k' : c == 'm' ? 'M' : c == 'M' ? 'm' : c;
    FUZZ_CHECK(ParseRate(otherCase) == rate);
    // Its words name it to within their rounding (two decimals of the unit),
    // in the units the command line takes: "1.5 MB/s" is "1.5M" again.
    const std::string shown = FormatRate(*rate);
    const size_t space = shown.find(' ');
    FUZZ_CHECK(space != std::string::npos);
    const std::string unit = shown.substr(space + 1);
    FUZZ_CHECK(unit == "B/s" || unit == "KB/s" || unit == "MB/s");
    const int64_t unitBytes = unit == "MB/s" ? 1 << 20 : unit == "KB/s" ? 1 << 10 : 1;
    const std::optional<int64_t> again = ParseRate(shown.substr(0, space) + (unitBytes == 1      ? ""
                                                                             : unitBytes == 1024 ? "K"
                                                                                                 : "M"));
    FUZZ_CHECK(again && std::llabs(*again - *rate) <= unitBytes / 200 + 1);
    // The window's next choice is always an offered one.
    const int64_t next = NextSpeedLimit(*rate);
    FUZZ_CHECK(next == 0 || next > *rate);
    return 0;
}
