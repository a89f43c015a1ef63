// SHA-256 by Windows' Cryptography API: Next Generation, which uses the
// processor's SHA extensions where they exist.
#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <cstdlib>

#include "Sha256.h"

namespace {

// One algorithm provider for the whole process: opening it is the costly
// part, and a provider handle may serve several threads at once.
BCRYPT_ALG_HANDLE Algorithm()
{
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            std::abort();
        return h;
    }();
    return handle;
}

// Only a lack of memory makes these fail; a digest of a half-made hash
// object would be silently wrong.
void* NewHash()
{
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(Algorithm(), &hash, nullptr, 0, nullptr, 0, 0)))
        std::abort();
    return hash;
}

}  // namespace

Sha256::Sha256() : m_ctx(NewHash()) {}

Sha256::~Sha256()
{
    BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(m_ctx));
}

void Sha256::Update(const void* data, size_t length)
{
    auto* p = static_cast<unsigned char*>(const_cast<void*>(data));
    while (length > 0) {
        const ULONG n = length > 0x40000000 ? 0x40000000 : static_cast<ULONG>(length);
        if (!BCRYPT_SUCCESS(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(m_ctx), p, n, 0)))
            std::abort();
        p += n;
        length -= n;
    }
}

Sha256::Digest Sha256::Final()
{
    Digest d{};
    if (!BCRYPT_SUCCESS(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(m_ctx), d.data(),
                                         static_cast<ULONG>(d.size()), 0)))
        std::abort();
    // A finished hash object takes no more data: start a new one.
    BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(m_ctx));
    m_ctx = NewHash();
    return d;
}
