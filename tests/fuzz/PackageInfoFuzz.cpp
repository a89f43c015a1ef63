// libFuzzer target for the package-information parser. Built and run by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PackageInfo.h"

namespace {

// True when `s` is well-formed UTF-8 (what every stored text must be).
bool IsUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80                   ? 1
                     : (c >= 0xC2 && c <= 0xDF) ? 2
                     : (c >= 0xE0 && c <= 0xEF) ? 3
                     : (c >= 0xF0 && c <= 0xF4) ? 4
                                                : 0;
        if (len == 0 || i + len > s.size())
            return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The parser sees what QueryPackageInfo hands it: at most the buffer's bytes, zero-terminated.
    if (size > kPackageReplyBufferSize - 1)
        size = kPackageReplyBufferSize - 1;
    std::string text(reinterpret_cast<const char*>(data), size);

    PackageInfoSet set;
    Check(ParsePackageInfo(set, text.c_str()));
    Check(set.names.size() == set.records.size());
    size_t brackets = 0;
    for (char c : text)
        brackets += c == '[';
    Check(set.names.size() <= brackets);
    for (const auto& name : set.names) {
        auto it = set.records.find(name);
        Check(it != set.records.end() && it->second);
        Check(IsUtf8(name));
        for (const auto& kv : *it->second) {
            Check(IsUtf8(kv.first) && IsUtf8(kv.second));
            Check(GetPackageValue(it->second.get(), kv.first.c_str()) == kv.second);
        }
    }
    ClearPackageInfo(set);
    Check(set.names.empty() && set.records.empty());
    return 0;
}
