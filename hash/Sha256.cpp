#include "Sha256.h"

std::string Sha256::Hex(const Digest& digest)
{
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(64);
    for (unsigned char b : digest) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}
