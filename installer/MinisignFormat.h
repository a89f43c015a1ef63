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

namespace minisign_format {

inline constexpr char kUntrustedPrefix[] = "untrusted comment: ";
inline constexpr char kTrustedPrefix[] = "trusted comment: ";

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

inline bool Unbase64(const std::string& text, std::vector<unsigned char>& out)
{
    // Empty text is empty data; libsodium may not be handed the null buffer
    // of an empty vector.
    if (text.empty()) {
        out.clear();
        return true;
    }
    out.assign(text.size(), 0);
    size_t n = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    out.resize(n);
    return true;
}

inline void StoreLe64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline uint64_t LoadLe64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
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
