#include "Sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace {

EVP_MD_CTX* Ctx(void* p)
{
    return static_cast<EVP_MD_CTX*>(p);
}

void Start(EVP_MD_CTX* ctx)
{
    // Only an allocation failure inside libcrypto makes this fail; a digest
    // computed on a half-initialised context would be silently wrong.
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1)
        std::abort();
}

}  // namespace

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx)
        std::abort();
    Start(Ctx(m_ctx));
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(Ctx(m_ctx));
}

void Sha256::Update(const void* data, size_t length)
{
    if (length > 0 && EVP_DigestUpdate(Ctx(m_ctx), data, length) != 1)
        std::abort();
}

Sha256::Digest Sha256::Final()
{
    Digest d{};
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(Ctx(m_ctx), d.data(), &n) != 1 || n != d.size())
        std::abort();
    Start(Ctx(m_ctx));
    return d;
}
