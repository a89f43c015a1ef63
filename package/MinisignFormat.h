// What the signing and the checking side of minisign's formats share: the
// comment prefixes, base64 and little-endian numbers (internal to the trust
// library).
#pragma once

#include <sodium.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LittleEndian.h"

namespace minisign_format {

inline constexpr char kUntrustedPrefix[] = "untrusted comment: ";
inline constexpr char kTrustedPrefix[] = "trusted comment: ";

// minisign reads each line of a signature file into a buffer of its own size
// (C's fgets): these are the most bytes a line may take, its LF included.
inline constexpr size_t kUntrustedLineMax = 1023;
inline constexpr size_t kSignatureLineMax = 102;
inline constexpr size_t kTrustedLineMax = 8191;
inline constexpr size_t kGlobalLineMax = 90;

// A key, signature or signed file read whole; err names the file and why not.
inline bool ReadWhole(const std::string& path, std::string& data, std::string& err)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    if (in)
        ss << in.rdbuf();
    if (!in || in.bad()) {
        err = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    data = ss.str();
    return true;
}

inline std::string Base64(const unsigned char* data, size_t n)
{
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Base64 as minisign's own decoder reads it: whole groups of four of the
// standard alphabet, "=" only as the padding of the last group, nothing else
// (no spaces, no line breaks); the unused low bits of a padded group are
// ignored, as minisign ignores them. False for an empty text.
inline bool Unbase64(const std::string& text, std::vector<unsigned char>& out)
{
    auto value = [](unsigned char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    out.clear();
    if (text.empty() || text.size() % 4 != 0)
        return false;
    const size_t padding = text.compare(text.size() - 2, 2, "==") == 0 ? 2 : text.back() == '=' ? 1 : 0;
    const size_t digits = text.size() - padding;
    out.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    for (size_t i = 0; i < digits; i++) {
        const int v = value(static_cast<unsigned char>(text[i]));
        if (v < 0)
            return false;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (i % 4 == 3) {
            out.push_back(static_cast<unsigned char>(bits >> 16));
            out.push_back(static_cast<unsigned char>(bits >> 8));
            out.push_back(static_cast<unsigned char>(bits));
            bits = 0;
        }
    }
    if (padding == 2) {
        out.push_back(static_cast<unsigned char>(bits >> 4));
    } else if (padding == 1) {
        out.push_back(static_cast<unsigned char>(bits >> 10));
        out.push_back(static_cast<unsigned char>(bits >> 2));
    }
    return true;
}

// A text's lines without their line ends (LF or CR LF).
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
    return lines;
}

}  // namespace minisign_format
