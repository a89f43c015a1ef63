// Checking Ed25519 signatures in minisign's formats: what the installer
// needs to trust a manifest signed by the publisher's key, and what the
// publisher's tool checks its output with.
#pragma once

#include <array>
#include <string>

struct PublicKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 32> pk{};
};

// libsodium must be initialised before any other call here; false when it
// cannot be.
bool InitCrypto();

// The key id as minisign prints it: 16 upper-case hex digits of the id read
// as a little-endian number.
std::string KeyIdText(const std::array<unsigned char, 8>& keyId);

// A public key from a .pub file's text (comment line and base64 line) or from
// the base64 line alone (minisign's -P form). False with err when it is none.
bool ParsePublicKey(const std::string& text, PublicKey& key, std::string& err);
bool LoadPublicKey(const std::string& path, PublicKey& key, std::string& err);

// Checks a signature file's text against `data`: the key id, the signature
// over the data (prehashed "ED", or the legacy "Ed" over the data itself) and
// the global signature over the trusted comment. trustedComment receives the
// comment; it is set only when everything holds. err names the two as
// `signatureName` and `dataName` ("the signature in the manifest's .minisig
// does not match the manifest").
bool VerifySignature(const std::string& data, const std::string& signatureText, const PublicKey& key,
                     std::string& trustedComment, std::string& err,
                     const std::string& signatureName = "the signature file",
                     const std::string& dataName = "the signed data");

// The same for files; err names them.
bool VerifyFileSignature(const std::string& path, const std::string& signaturePath, const PublicKey& key,
                         std::string& trustedComment, std::string& err);
