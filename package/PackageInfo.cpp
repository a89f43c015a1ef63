/*
 * Turns the service's GBK reply into UTF-8 records and from those into typed variants. The parser
 * is a byte-driven state machine that fills a name list, which keeps the order of the sections,
 * and a map that owns the records; ReadPackageVariants walks the list and looks each name up in
 * the map. UsableVariantsOf runs the whole path: parse, read, then drop what IsUsableVariant
 * refuses. Its variants own their texts, so they outlive the set they were read from.
 */
#include "PackageInfo.h"

#include <algorithm>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Gbk.h"

namespace {

// White space of the C locale; bytes from 0x80 up never are.
bool IsSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string TrimToUtf8(const std::string& token)
{
    // Trimming comes before conversion and works on single bytes: a GBK trail byte is 0x40 or
    // above, so it is never taken for white space and no character is cut in half.
    size_t begin = 0;
    size_t end = token.size();
    while (begin < end && IsSpace(static_cast<unsigned char>(token[begin])))
        ++begin;
    while (end > begin && IsSpace(static_cast<unsigned char>(token[end - 1])))
        --end;
    return GbkToUtf8(std::string_view(token).substr(begin, end - begin));
}

uint64_t ReadSize(const PackageInfo& record, const char* key)
{
    // An absent key reads as "", which gives 0; "12MB" gives 12, as the number ends at the first
    // other character.
    return static_cast<uint64_t>(strtoll(GetPackageValue(&record, key), nullptr, 10));
}

}  // namespace

bool ParsePackageInfo(std::vector<std::string>& names, PackageInfoMap& records, const char* text)
{
    if (!text)
        return false;
    // States: 1 skips text before the first section, 2 collects a section name, 3 skips the rest
    // of the header line, 4 collects a key, 5 collects a value.
    int state = 1;
    std::string token;
    std::string key;
    PackageInfo* current = nullptr;

    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned char c = *p;
        // A byte with the high bit set begins a two-byte character, handled as one unit.
        // A lead byte right before the end of the text stands alone.
        if (c & 0x80) {
            // Taking both bytes together matters because a trail byte may equal ']' (0x5D) or '['
            // (0x5B) and would otherwise switch the state. A unit of 1 at the end keeps p from
            // stepping over the terminating null.
            size_t unit = p[1] ? 2 : 1;
            if (state == 2 || state == 4 || state == 5)
                token.append(reinterpret_cast<const char*>(p), unit);
            p += unit;
            continue;
        }
        switch (state) {
        case 1:
            if (c == '[')
                state = 2;
            break;
        case 2:
            if (c == ']') {
                std::string name = TrimToUtf8(token);
                // A repeated section name continues the record it already has: its name is not
                // listed twice, and later values replace earlier ones under the same key.
                auto it = records.find(name);
                if (it == records.end()) {
                    it = records.emplace(name, std::make_unique<PackageInfo>()).first;
                    names.push_back(name);
                }
                // The map holds the record through a unique_ptr, so this pointer stays valid while
                // further sections are added.
                current = it->second.get();
                token.clear();
                state = 3;
            } else {
                token += static_cast<char>(c);
            }
            break;
        case 3:
            if (c == '\n')
                state = 4;
            break;
        case 4:
            if (c == '[') {
                token.clear();
                state = 2;
            } else if (c == '=') {
                key = TrimToUtf8(token);
                token.clear();
                state = 5;
            } else if (c != '\r' && c != '\n') {
                token += static_cast<char>(c);
            }
            break;
        case 5:
            if (c == '\n') {
                if (current)
                    (*current)[key] = TrimToUtf8(token);
                token.clear();
                state = 4;
            } else if (c != '\r') {
                token += static_cast<char>(c);
            }
            break;
        }
        ++p;
    }
    // The last value may end with the text instead of a line feed and is stored here.
    if (state == 5 && current)
        (*current)[key] = TrimToUtf8(token);
    return true;
}

bool ParsePackageInfo(PackageInfoSet& set, const char* text)
{
    return ParsePackageInfo(set.names, set.records, text);
}

void ClearPackageInfo(std::vector<std::string>& names, PackageInfoMap& records)
{
    // The map owns the records, so pointers obtained from GetPackageValue dangle after this.
    records.clear();
    names.clear();
}

void ClearPackageInfo(PackageInfoSet& set)
{
    ClearPackageInfo(set.names, set.records);
}

const char* GetPackageValue(const PackageInfo* record, const char* key)
{
    if (!record || !key)
        return "";
    auto it = record->find(key);
    // The pointer is into the stored string and holds only until that value changes or its record
    // is destroyed.
    return it == record->end() ? "" : it->second.c_str();
}

std::vector<PackageVariant> ReadPackageVariants(const PackageInfoSet& set)
{
    std::vector<PackageVariant> variants;
    for (const std::string& name : set.names) {
        auto found = set.records.find(name);
        if (found == set.records.end() || !found->second)
            continue;
        const PackageInfo& record = *found->second;
        PackageVariant variant;
        variant.name = name;
        variant.version = GetPackageValue(&record, "Version");
        variant.url = GetPackageValue(&record, "Url");
        variant.md5 = GetPackageValue(&record, "Md5");
        variant.size = ReadSize(record, "Size");
        variant.needSpace = ReadSize(record, "NeedSpace");
        // A full copy, so that keys without a field of their own stay readable once the set is
        // gone.
        variant.values = record;
        variants.push_back(std::move(variant));
    }
    return variants;
}

bool IsUsableVariant(const PackageVariant& variant)
{
    const std::string& md5 = variant.md5;
    const std::string& url = variant.url;
    // The size as the service wrote it: the read figure wraps a negative one.
    const std::string size = GetPackageValue(&variant.values, "Size");
    auto startsWith = [&url](const char* scheme) {
        const size_t n = strlen(scheme);
        if (url.size() <= n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (tolower(static_cast<unsigned char>(url[i])) != scheme[i])
                return false;
        return true;
    };
    // The size is judged by its digits: "-1" would read as 18446744073709551615 but fails on its
    // sign, and "000" fails for having no digit other than 0. Nineteen digits is the length of the
    // largest signed 64-bit number.
    return md5.size() == 32 && md5.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos &&
           (startsWith("http://") || startsWith("https://")) && !size.empty() && size.size() <= 19 &&
           size.find_first_not_of("0123456789") == std::string::npos &&
           size.find_first_not_of('0') != std::string::npos;
}

std::vector<PackageVariant> UsableVariantsOf(const char* reply)
{
    PackageInfoSet set;
    // The result can be ignored: a null reply leaves the set empty, and an empty list of variants
    // follows.
    ParsePackageInfo(set, reply);
    std::vector<PackageVariant> variants = ReadPackageVariants(set);
    variants.erase(std::remove_if(variants.begin(), variants.end(),
                                  [](const PackageVariant& v) { return !IsUsableVariant(v); }),
                   variants.end());
    return variants;
}
