// MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5Context {
    uint32_t state[4];  // chaining words A, B, C, D
    uint32_t count[2];  // number of bits, low word first
    unsigned char buffer[64];
};

void Md5Init(Md5Context& ctx);
void Md5Update(Md5Context& ctx, const void* data, size_t length);
void Md5Final(unsigned char digest[16], Md5Context& ctx);
