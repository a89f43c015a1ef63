/*
 * Turns a speed limit's text into whole bytes per second and back, and steps it through the
 * offered choices. Parsing uses integers throughout so that large rates stay exact; formatting
 * goes through a double, as it shows two decimals at most. In stepping and in the caption, 0
 * stands for "off".
 */
#include "SpeedLimit.h"

#include <cstdio>

#include "PlayerText.h"

std::optional<int64_t> ParseRate(const std::string& text)
{
    size_t at = 0;
    int64_t whole = 0;
    const size_t digitsFrom = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        whole = whole * 10 + (text[at] - '0');
        // Tested at each digit: whole stays at or below 2^40 before the next multiplication, so a
        // long run of digits cannot overflow.
        if (whole > kMaxSpeedLimit)
            return std::nullopt;
        ++at;
    }
    if (at == digitsFrom)
        return std::nullopt;
    // The fraction as a count of millionths (of a K, of an M: enough for
    // every byte); digits past the sixth are read and count for nothing.
    int64_t millionths = 0;
    bool fraction = false;
    if (at < text.size() && text[at] == '.') {
        fraction = true;
        ++at;
        const size_t fractionFrom = at;
        int64_t scale = 100000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            millionths += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == fractionFrom)
            return std::nullopt;
    }
    int64_t unit = 1;
    if (at < text.size()) {
        const char c = text[at];
        if (c == 'K' || c == 'k')
            unit = 1024;
        else if (c == 'M' || c == 'm')
            unit = 1024 * 1024;
        else
            return std::nullopt;
        ++at;
    }
    if (at != text.size() || (fraction && unit == 1) || whole > kMaxSpeedLimit / unit)
        return std::nullopt;
    // "1.5M" gives 1 * 1048576 + (500000 * 1048576 + 500000) / 1000000 = 1572864; the added half
    // million rounds to the nearest byte.
    const int64_t rate = whole * unit + (millionths * unit + 500000) / 1000000;
    // A fraction can still pass the maximum ("1048576.5M"), and "0.0001K" rounds to 0, which would
    // otherwise mean no limit.
    if (rate > kMaxSpeedLimit || (rate == 0 && (whole != 0 || millionths != 0)))
        return std::nullopt;
    return rate;
}

int64_t NextSpeedLimit(int64_t current)
{
    // Relies on the choices ascending: the first one above current is the nearest.
    for (int64_t choice : kSpeedLimitChoices)
        if (choice > current)
            return choice;
    return 0;
}

std::string FormatRate(int64_t bytesPerSecond)
{
    const char* unit = "B/s";
    double value = static_cast<double>(bytesPerSecond);
    if (bytesPerSecond >= 1024 * 1024) {
        unit = "MB/s";
        value /= 1024.0 * 1024.0;
    } else if (bytesPerSecond >= 1024) {
        unit = "KB/s";
        value /= 1024.0;
    }
    char number[64];
    std::snprintf(number, sizeof number, "%.2f", value);
    std::string shown = number;
    // "1.50" reads "1.5", "2.00" reads "2".
    while (shown.back() == '0')
        shown.pop_back();
    if (shown.back() == '.')
        shown.pop_back();
    return shown + " " + unit;
}

std::string SpeedLimitCaption(int64_t bytesPerSecond)
{
    return PlayerText(TextId::SpeedLimitCaption,
                      {bytesPerSecond > 0 ? FormatRate(bytesPerSecond) : PlayerText(TextId::SpeedLimitOff)});
}
