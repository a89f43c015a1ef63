// SHA-256 (FIPS 180-4) over a stream of bytes. On Linux the digest comes from
// OpenSSL's libcrypto, on Windows from BCrypt; both use the processor's SHA
// extensions where they exist, measured well ahead of portable code on the
// archives we hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256
{
public:
    using Digest = std::array<unsigned char, 32>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, size_t length);
    // The digest of everything given since construction or the last Final;
    // the object starts over afterwards.
    Digest Final();

    static std::string Hex(const Digest& digest);

private:
    void* m_ctx;
};
