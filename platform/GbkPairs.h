// The two-byte characters of code page 936, as the system's own converter knows them.
#pragma once

#include <vector>

// Index of a two-byte character: (lead - 0x81) * 192 + (trail - 0x40), trail 0x40..0xFF.
constexpr int kLeadCount = 0xFE - 0x81 + 1;
constexpr int kTrailSpan = 0x100 - 0x40;

// Stores the code point of every assigned pair (lead 0x81..0xFE, trail 0x40..0x7E or
// 0x80..0xFE) at its index of `table`, which holds kLeadCount * kTrailSpan entries, all 0
// on entry; unassigned pairs stay 0. Without a converter the table stays empty of
// characters, and every pair then reads as invalid.
void LoadGbkPairs(std::vector<char32_t>& table);

inline bool IsGbkTrail(unsigned char c)
{
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE);
}
