/*
 * Converts between GBK and UTF-8 through two in-memory tables, one for each direction. The first
 * conversion either way fills the forward table through LoadGbkPairs and derives the reverse one
 * from it; later calls only read them. Both converters walk the input unit by unit, and bad input
 * moves them on by at least one byte, so they always reach the end.
 */
#include "Gbk.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "GbkPairs.h"

namespace {

struct Tables {
    std::vector<char32_t> toUnicode;               // 0 = unassigned
    std::unordered_map<char32_t, uint16_t> toGbk;  // code point -> (lead << 8) | trail
};

bool IsLead(unsigned char c)
{
    return c >= 0x81 && c <= 0xFE;
}

// Built once; afterwards conversions need no converter of the system.
const Tables& GetTables()
{
    static Tables tables;
    static std::once_flag once;
    // Threads arriving during the first call wait here until both tables are complete.
    std::call_once(once, [] {
        tables.toUnicode.assign(static_cast<size_t>(kLeadCount) * kTrailSpan, 0);
        LoadGbkPairs(tables.toUnicode);
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                // The index must match the layout LoadGbkPairs fills: lead 0xB0 with trail 0xA1
                // gives 47 * 192 + 97 = 9121.
                char32_t cp =
                    tables.toUnicode[static_cast<size_t>(lead - 0x81) * kTrailSpan + (trail - 0x40)];
                // emplace keeps an existing entry, so if two pairs share a code point, the lower
                // pair is the one written back.
                if (cp != 0)
                    tables.toGbk.emplace(cp, static_cast<uint16_t>(lead << 8 | trail));
            }
        }
    });
    return tables;
}

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC, for example, becomes the three bytes E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEuro = 0x20AC;

// Decodes one UTF-8 sequence at s[i]; returns the code point or kReplacement and advances i
// by the bytes used (at least one).
char32_t DecodeUtf8(std::string_view s, size_t& i)
{
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int len;
    char32_t cp;
    char32_t min;
    // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 only values beyond
    // U+10FFFF, so neither counts as a start byte.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // A sequence cut off by the end of the input uses up one byte only; its remaining bytes are
    // then judged on their own.
    if (i + len > s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k < len; ++k) {
        auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = cp << 6 | (t & 0x3F);
    }
    // Refuses overlong forms, surrogates and values beyond Unicode. E0 80 AF decodes to 0x2F,
    // below the minimum 0x800 for three bytes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += len;
    return cp;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk)
{
    const Tables& t = GetTables();
    std::string out;
    // A two-byte GBK character usually takes three bytes in UTF-8, hence half as much again.
    out.reserve(gbk.size() + gbk.size() / 2);
    size_t i = 0;
    while (i < gbk.size()) {
        auto c = static_cast<unsigned char>(gbk[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (c == 0x80) {
            AppendUtf8(out, kEuro);
            ++i;
        } else if (IsLead(c) && i + 1 < gbk.size() && IsGbkTrail(static_cast<unsigned char>(gbk[i + 1]))) {
            auto trail = static_cast<unsigned char>(gbk[i + 1]);
            char32_t cp = t.toUnicode[static_cast<size_t>(c - 0x81) * kTrailSpan + (trail - 0x40)];
            AppendUtf8(out, cp ? cp : kReplacement);
            i += 2;
        } else {
            AppendUtf8(out, kReplacement);
            ++i;
        }
    }
    return out;
}

std::string Utf8ToGbk(std::string_view utf8)
{
    const Tables& t = GetTables();
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = DecodeUtf8(utf8, i);
        if (cp < 0x80) {
            // Malformed input comes back as U+FFFD, not as a value below 0x80, so it cannot pass
            // as ASCII.
            out += static_cast<char>(cp);
        } else if (cp == kEuro) {
            // The single byte 0x80 mirrors GbkToUtf8 and takes precedence over any pair in the
            // table.
            out += static_cast<char>(0x80);
        } else {
            auto it = t.toGbk.find(cp);
            if (it == t.toGbk.end()) {
                out += '?';
            } else {
                out += static_cast<char>(it->second >> 8);
                out += static_cast<char>(it->second & 0xFF);
            }
        }
    }
    return out;
}
