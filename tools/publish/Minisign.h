// Ed25519 keys and signatures in minisign's file formats, so that the
// standard minisign tool reads what we write and we read what it writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct PublicKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 32> pk{};
};

struct SecretKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 64> sk{};
    ~SecretKey();
};

// Cost of the password's scrypt in a new secret key. minisign itself reads
// whatever a key file declares.
struct KdfCost {
    uint64_t opslimit = 1048576;
    uint64_t memlimit = 33554432;
};

// libsodium must be initialised before any other call here; false when it
// cannot be.
bool InitCrypto();

// The key id as minisign prints it: 16 upper-case hex digits of the id read
// as a little-endian number.
std::string KeyIdText(const std::array<unsigned char, 8>& keyId);

// Writes NAME.key (mode 0600; encrypted unless password is null) and NAME.pub.
// Refuses to overwrite either. On failure err says why.
bool GenerateKeyFiles(const std::string& base, const std::string* password, const KdfCost& cost,
                      std::string& err);

// True when the secret key file needs a password.
bool SecretKeyIsEncrypted(const std::string& path, std::string& err);
bool LoadSecretKey(const std::string& path, const std::string& password, SecretKey& key, std::string& err);
bool LoadPublicKey(const std::string& path, PublicKey& key, std::string& err);

// The signature file's text for `path` (prehashed with BLAKE2b-512, as current
// minisign signs), with the given trusted comment (one line).
bool SignFile(const std::string& path, const SecretKey& key, const std::string& trustedComment,
              std::string& signatureText, std::string& err);

// Checks a signature file against `path`: the key id, the signature over the
// file (prehashed "ED", or the legacy "Ed" over the whole file) and the global
// signature over the trusted comment. trustedComment receives the comment.
bool VerifyFileSignature(const std::string& path, const std::string& signaturePath, const PublicKey& key,
                         std::string& trustedComment, std::string& err);
