#include "GbkPairs.h"

#include <windows.h>

// The system's code page 936, which every Windows has whatever its own code page.
void LoadGbkPairs(std::vector<char32_t>& table)
{
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (!IsGbkTrail(static_cast<unsigned char>(trail)))
                continue;
            char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            wchar_t out[2] = {};
            // Without MB_ERR_INVALID_CHARS an unassigned pair would come back as a
            // default character instead of failing.
            int got = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, in, 2, out, 2);
            // Every character of the code page lies in the Basic Multilingual Plane.
            // Windows gives the pairs GBK leaves unassigned code points of the private use
            // area; they name no character and count as unassigned, as in glibc's table.
            bool privateUse = out[0] >= 0xE000 && out[0] <= 0xF8FF;
            if (got == 1 && out[0] != 0 && !privateUse)
                table[static_cast<size_t>(lead - 0x81) * kTrailSpan + (trail - 0x40)] = out[0];
        }
    }
}
