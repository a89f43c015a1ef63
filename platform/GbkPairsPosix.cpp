/*
 * Fills the table by passing each possible two-byte character through iconv and storing the code
 * point it yields.
 */
#include "GbkPairs.h"

#include <iconv.h>

// glibc's GBK converter, asked once per pair.
void LoadGbkPairs(std::vector<char32_t>& table)
{
    iconv_t cd = iconv_open("UTF-32LE", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (!IsGbkTrail(static_cast<unsigned char>(trail)))
                continue;
            char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            unsigned char out[8] = {};
            char* inPtr = in;
            char* outPtr = reinterpret_cast<char*>(out);
            size_t inLeft = 2, outLeft = sizeof out;
            // Returns the converter to its initial state, so that a failed pair cannot affect the
            // next.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // Only a pair consumed whole that yields exactly one four-byte code point is stored;
            // others keep their 0.
            if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 ||
                outLeft != 4)
                continue;
            // Assembles the little-endian bytes explicitly, independent of the machine's byte
            // order.
            table[static_cast<size_t>(lead - 0x81) * kTrailSpan + (trail - 0x40)] =
                static_cast<char32_t>(out[0]) | static_cast<char32_t>(out[1]) << 8 |
                static_cast<char32_t>(out[2]) << 16 | static_cast<char32_t>(out[3]) << 24;
        }
    }
    iconv_close(cd);
}
