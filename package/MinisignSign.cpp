/*
 * Makes Ed25519 key pairs and turns public keys and signatures into minisign's text form. SignFile
 * reads a file whole and passes it to SignData, which signs a hash of the data and then signs that
 * signature together with the trusted comment. Results go back to the caller as strings; nothing
 * is written to disk here. The texts have to satisfy the sizes and line limits that the verifying
 * side checks.
 */
#include "MinisignSign.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "MinisignFormat.h"

using namespace minisign_format;

// sodium_memzero is not optimized away as a plain memset before destruction could be. Each copy of
// a SecretKey wipes its own bytes.
SecretKey::~SecretKey()
{
    sodium_memzero(sk.data(), sk.size());
}

// The id is random, not derived from the key; both halves carry it so that a signature can be
// matched to its public key.
bool GenerateKeyPair(PublicKey& pub, SecretKey& sec)
{
    randombytes_buf(sec.keyId.data(), sec.keyId.size());
    if (crypto_sign_keypair(pub.pk.data(), sec.sk.data()) != 0)
        return false;
    pub.keyId = sec.keyId;
    return true;
}

std::string PublicKeyText(const PublicKey& key)
{
    // 42 bytes, the size ParsePublicKey insists on. It takes the id from here; the one in the
    // comment line is for people.
    unsigned char blob[2 + 8 + 32];
    std::memcpy(blob, "Ed", 2);
    std::memcpy(blob + 2, key.keyId.data(), 8);
    std::memcpy(blob + 10, key.pk.data(), 32);
    return std::string(kUntrustedPrefix) + "minisign public key " + KeyIdText(key.keyId) + "\n" +
           Base64(blob, sizeof blob) + "\n";
}

bool SignData(const std::string& data, const SecretKey& key, const std::string& trustedComment,
              std::string& signatureText, std::string& err)
{
    // The explicit length 3 keeps the NUL in the search set.
    if (trustedComment.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        err = "the trusted comment must be one line";
        return false;
    }
    // What minisign (and our reader) cannot read back is not written.
    if (sizeof kTrustedPrefix - 1 + trustedComment.size() + 1 > kTrustedLineMax) {
        // sizeof counts the prefix's terminating NUL, which stands in for the LF here: 8191 - 18 =
        // 8173.
        err = "the trusted comment is longer than " +
              std::to_string(kTrustedLineMax - sizeof kTrustedPrefix) + " bytes";
        return false;
    }
    unsigned char hash[64];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    unsigned char sigBlob[2 + 8 + 64];
    // "ED" tells the verifier that the hash was signed; "Ed" would make it check against the data
    // itself.
    std::memcpy(sigBlob, "ED", 2);
    std::memcpy(sigBlob + 2, key.keyId.data(), 8);
    crypto_sign_detached(sigBlob + 10, nullptr, hash, sizeof hash, key.sk.data());
    // The second signature covers the first one's 64 bytes followed by the comment, which ties the
    // comment to this signature.
    std::vector<unsigned char> global(64 + trustedComment.size());
    std::memcpy(global.data(), sigBlob + 10, 64);
    std::memcpy(global.data() + 64, trustedComment.data(), trustedComment.size());
    unsigned char globalSig[64];
    crypto_sign_detached(globalSig, nullptr, global.data(), global.size(), key.sk.data());
    signatureText = std::string(kUntrustedPrefix) + "signature from orvane-publish secret key\n" +
                    Base64(sigBlob, sizeof sigBlob) + "\n" + kTrustedPrefix + trustedComment + "\n" +
                    Base64(globalSig, sizeof globalSig) + "\n";
    return true;
}

bool SignFile(const std::string& path, const SecretKey& key, const std::string& trustedComment,
              std::string& signatureText, std::string& err)
{
    std::string data;
    if (!ReadWhole(path, data, err))
        return false;
    return SignData(data, key, trustedComment, signatureText, err);
}
