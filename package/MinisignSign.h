// Making Ed25519 keys and signatures in minisign's file formats, so that the
// standard minisign tool reads what we write and we read what it writes. The
// publisher's tool and the tests sign; the installer only checks
// (MinisignVerify.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "MinisignVerify.h"

struct SecretKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 64> sk{};
    ~SecretKey();
};

// A new key pair with a random key id.
bool GenerateKeyPair(PublicKey& pub, SecretKey& sec);

// The .pub file's text: comment line with the key id, base64 line.
std::string PublicKeyText(const PublicKey& key);

// The signature file's text for `data` (prehashed with BLAKE2b-512, as current
// minisign signs), with the given trusted comment (one line without NUL, at
// most 8173 bytes: what minisign reads back).
bool SignData(const std::string& data, const SecretKey& key, const std::string& trustedComment,
              std::string& signatureText, std::string& err);
bool SignFile(const std::string& path, const SecretKey& key, const std::string& trustedComment,
              std::string& signatureText, std::string& err);

#ifndef _WIN32
// Key files: the publisher's tool's side, on the publisher's (Linux) machine.

// Cost of the password's scrypt in a new secret key. minisign itself reads
// whatever a key file declares.
struct KdfCost {
    uint64_t opslimit = 1048576;
    uint64_t memlimit = 33554432;
};

// Writes NAME.key (mode 0600; encrypted unless password is null) and NAME.pub.
// Refuses to overwrite either. On failure err says why.
bool GenerateKeyFiles(const std::string& base, const std::string* password, const KdfCost& cost,
                      std::string& err);

// True when the secret key file needs a password.
bool SecretKeyIsEncrypted(const std::string& path, std::string& err);
bool LoadSecretKey(const std::string& path, const std::string& password, SecretKey& key, std::string& err);
#endif
