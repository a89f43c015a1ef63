// libFuzzer target for the GBK conversion (platform/Gbk.h), both ways. Built
// and run by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "Gbk.h"

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

// True when `s` is well-formed UTF-8: no overlong form, no surrogate, nothing
// above U+10FFFF.
bool IsUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80                   ? 1
                           : (c >= 0xC2 && c <= 0xDF) ? 2
                           : (c >= 0xE0 && c <= 0xEF) ? 3
                           : (c >= 0xF0 && c <= 0xF4) ? 4
                                                      : 0;
        if (len == 0 || i + len > s.size())
            return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        const auto second = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
            (c == 0xF4 && second > 0x8F))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly `size` bytes: a read past a truncated lead byte at the
    // end is a read past the block, which ASan reports.
    std::unique_ptr<char[]> block(new char[size ? size : 1]);
    if (size)
        std::memcpy(block.get(), data, size);
    const std::string_view bytes(block.get(), size);

    // The bytes as GBK: always well-formed UTF-8. Where every unit was a
    // character (no replacement came out: GBK has no pair for U+FFFD), the
    // way back gives the same bytes.
    const std::string utf8 = GbkToUtf8(bytes);
    FUZZ_CHECK(IsUtf8(utf8));
    if (utf8.find(kReplacement) == std::string::npos)
        FUZZ_CHECK(Utf8ToGbk(utf8) == bytes);

    // The bytes as UTF-8: what comes out reads as GBK without a replacement
    // ('?' stands for what GBK cannot hold), and where nothing was replaced
    // the way back gives the same text.
    const std::string gbk = Utf8ToGbk(bytes);
    const std::string back = GbkToUtf8(gbk);
    FUZZ_CHECK(back.find(kReplacement) == std::string::npos);
    if (IsUtf8(std::string(bytes)) && gbk.find('?') == std::string::npos)
        FUZZ_CHECK(back == bytes);
    return 0;
}
