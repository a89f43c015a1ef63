/*
 * Parses minisign public keys and checks signatures over data held in memory. Both public checks
 * end in Verify, which tests the layout, then the key id, then the signature over the data, then
 * the one over the trusted comment, and stops at the first failure with a message in err.
 * InitCrypto has to succeed before the checks run.
 */
#include "MinisignVerify.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "MinisignFormat.h"

using namespace minisign_format;

namespace {

// Says which rule failed, naming the signature and the data as the caller
// wants them named.
bool Verify(const std::string& data, const std::string& signatureText, const PublicKey& key,
            const std::string& sigName, const std::string& dataName, std::string& trustedComment,
            std::string& err)
{
    const std::vector<std::string> lines = Lines(signatureText);
    std::vector<unsigned char> sig, global;
    // sizeof counts the terminating zero of the prefix array, hence the - 1. The prefix has to
    // stay an array, since sizeof a pointer would give another length.
    const size_t tpLen = sizeof kTrustedPrefix - 1;
    if (lines.size() < 4 || lines[0].compare(0, sizeof kUntrustedPrefix - 1, kUntrustedPrefix) != 0 ||
        !Unbase64(lines[1], sig) || sig.size() != 74 || lines[2].compare(0, tpLen, kTrustedPrefix) != 0 ||
        !Unbase64(lines[3], global) || global.size() != 64) {
        err = sigName + " is not a minisign signature";
        return false;
    }
    // The id only names a key and proves nothing; comparing it early gives a clearer message than
    // a failed signature would.
    if (std::memcmp(sig.data() + 2, key.keyId.data(), 8) != 0) {
        std::array<unsigned char, 8> other;
        std::memcpy(other.data(), sig.data() + 2, 8);
        err = sigName + " was made with key " + KeyIdText(other) + ", not with the given key " +
              KeyIdText(key.keyId);
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    bool ok;
    // One letter's case picks what was signed: "ED" the 64-byte BLAKE2b hash, "Ed" the data
    // itself.
    if (std::memcmp(sig.data(), "ED", 2) == 0) {
        unsigned char hash[64];
        crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
        ok = crypto_sign_verify_detached(sig.data() + 10, hash, sizeof hash, key.pk.data()) == 0;
    } else if (std::memcmp(sig.data(), "Ed", 2) == 0) {
        ok = crypto_sign_verify_detached(sig.data() + 10, bytes, data.size(), key.pk.data()) == 0;
    } else {
        err = sigName + ": unknown signature algorithm";
        return false;
    }
    if (!ok) {
        err = "the signature in " + sigName + " does not match " + dataName;
        return false;
    }
    const std::string comment = lines[2].substr(tpLen);
    // Rebuilds what SignData signed second: 64 signature bytes, then the comment without its
    // prefix.
    std::vector<unsigned char> msg(64 + comment.size());
    std::memcpy(msg.data(), sig.data() + 10, 64);
    std::memcpy(msg.data() + 64, comment.data(), comment.size());
    if (crypto_sign_verify_detached(global.data(), msg.data(), msg.size(), key.pk.data()) != 0) {
        err = "the trusted comment in " + sigName + " was changed after signing";
        return false;
    }
    trustedComment = comment;
    return true;
}

}  // namespace

bool InitCrypto()
{
    // sodium_init returns 1 when it has run already, so repeated calls succeed too.
    return sodium_init() >= 0;
}

std::string KeyIdText(const std::array<unsigned char, 8>& keyId)
{
    // Room for 16 digits and the terminating zero. Id bytes 01 02 03 04 05 06 07 08 print as
    // 0807060504030201.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(LoadLe64(keyId.data())));
    return buf;
}

bool ParsePublicKey(const std::string& text, PublicKey& key, std::string& err)
{
    // The key is the line after the comment; a bare base64 line is accepted too.
    std::vector<std::string> lines = Lines(text);
    while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string::npos)
        lines.pop_back();
    // Stays empty for no lines, for more than two, or for two without the comment prefix; the
    // check below then refuses it.
    std::string b64;
    if (lines.size() == 1)
        b64 = lines[0];
    else if (lines.size() == 2 && lines[0].compare(0, sizeof kUntrustedPrefix - 1, kUntrustedPrefix) == 0)
        b64 = lines[1];
    const size_t first = b64.find_first_not_of(" \t");
    // Cuts blanks at both ends: for "  AB " first is 2 and the last non-blank is 3, so 3 + 1 - 2 =
    // 2 characters remain.
    b64 = first == std::string::npos ? "" : b64.substr(first, b64.find_last_not_of(" \t") + 1 - first);
    std::vector<unsigned char> bin;
    if (b64.empty() || !Unbase64(b64, bin) || bin.size() != 42 || std::memcmp(bin.data(), "Ed", 2) != 0) {
        err = "not a minisign public key";
        return false;
    }
    std::memcpy(key.keyId.data(), bin.data() + 2, 8);
    std::memcpy(key.pk.data(), bin.data() + 10, 32);
    return true;
}

bool LoadPublicKey(const std::string& path, PublicKey& key, std::string& err)
{
    std::string text;
    if (!ReadWhole(path, text, err))
        return false;
    if (!ParsePublicKey(text, key, err)) {
        err = path + " is " + err;
        return false;
    }
    return true;
}

bool VerifySignature(const std::string& data, const std::string& signatureText, const PublicKey& key,
                     std::string& trustedComment, std::string& err)
{
    return Verify(data, signatureText, key, "the signature", "the signed data", trustedComment, err);
}

bool VerifyFileSignature(const std::string& path, const std::string& signaturePath, const PublicKey& key,
                         std::string& trustedComment, std::string& err)
{
    std::string data, signature;
    // The signature is read first, so when neither file can be read, err speaks of the signature.
    if (!ReadWhole(signaturePath, signature, err) || !ReadWhole(path, data, err))
        return false;
    return Verify(data, signature, key, signaturePath, path, trustedComment, err);
}
