// libFuzzer target for the minisign signature reader, with a key of its own
// whose signatures the seed corpus holds (so that changes reach every check):
// what it accepts gives a one-line trusted comment that signs again, and the
// untrusted comment never matters. Built and run by scripts/fuzz.sh.
//
// ORVANE_FUZZ_WRITE_SEEDS=DIR minisign_signature_fuzz -runs=0 writes the
// seeds of tests/fuzz/corpus/minisign_signature made with that key.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "FuzzCheck.h"
#include "MinisignSign.h"
#include "MinisignVerify.h"

namespace {

const std::string kData = "<metalink>signed by the fuzz key</metalink>\n";

PublicKey g_pub;
SecretKey g_sec;

void WriteSeed(const std::string& dir, const std::string& name, const std::string& text)
{
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
}

std::string Base64(const unsigned char* p, size_t n)
{
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

void WriteSeeds(const std::string& dir)
{
    std::string text, err;
    const std::string comment = "timestamp:1700000000\tfile:Orvane.meta4\tname:Orvane\tversion:1.0.3\thashed";
    FUZZ_CHECK(SignData(kData, g_sec, comment, text, err));
    WriteSeed(dir, "signed.minisig", text);
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    WriteSeed(dir, "signed-crlf.minisig", crlf);
    WriteSeed(dir, "signed-more-lines.minisig", text + "\nmore\n");
    WriteSeed(dir, "signed-no-last-lf.minisig", text.substr(0, text.size() - 1));
    const size_t firstLf = text.find('\n');
    WriteSeed(dir, "signed-long-untrusted.minisig",
              "untrusted comment: " + std::string(1022 - 19, 'u') + text.substr(firstLf));
    FUZZ_CHECK(SignData(kData, g_sec, "", text, err));
    WriteSeed(dir, "signed-empty-comment.minisig", text);

    // The legacy form signs the data itself.
    unsigned char blob[74], global[64];
    std::memcpy(blob, "Ed", 2);
    std::memcpy(blob + 2, g_sec.keyId.data(), 8);
    crypto_sign_detached(blob + 10, nullptr, reinterpret_cast<const unsigned char*>(kData.data()),
                         kData.size(), g_sec.sk.data());
    const std::string legacyComment = "legacy";
    std::string msg(reinterpret_cast<const char*>(blob + 10), 64);
    msg += legacyComment;
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
                         g_sec.sk.data());
    WriteSeed(dir, "legacy.minisig",
              "untrusted comment: legacy\n" + Base64(blob, sizeof blob) +
                  "\ntrusted comment: " + legacyComment + "\n" + Base64(global, sizeof global) + "\n");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FUZZ_CHECK(InitCrypto());
    // A fixed key: the seeds stay signed by it from run to run.
    unsigned char seed[32];
    for (unsigned i = 0; i < sizeof seed; i++)
        seed[i] = static_cast<unsigned char>(i + 1);
    crypto_sign_seed_keypair(g_pub.pk.data(), g_sec.sk.data(), seed);
    const unsigned char keyId[8] = {'o', 'r', 'v', 'a', 'n', 'e', 'f', 'z'};
    std::memcpy(g_pub.keyId.data(), keyId, 8);
    g_sec.keyId = g_pub.keyId;
    if (const char* dir = std::getenv("ORVANE_FUZZ_WRITE_SEEDS"))
        WriteSeeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string signature(reinterpret_cast<const char*>(data), size);
    std::string comment = "untouched", err;
    if (!VerifySignature(kData, signature, g_pub, comment, err)) {
        FUZZ_CHECK(!err.empty() && comment == "untouched");
        return 0;
    }
    // Accepted: the comment is one line minisign reads, and signs again.
    FUZZ_CHECK(comment.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    FUZZ_CHECK(comment.size() <= 8173);
    std::string again, back;
    FUZZ_CHECK(SignData(kData, g_sec, comment, again, err));
    FUZZ_CHECK(VerifySignature(kData, again, g_pub, back, err) && back == comment);
    // The untrusted comment is not signed: another one changes nothing.
    const size_t lf = signature.find('\n');
    FUZZ_CHECK(lf != std::string::npos);
    FUZZ_CHECK(
        VerifySignature(kData, "untrusted comment: another\n" + signature.substr(lf + 1), g_pub, back, err) &&
        back == comment);
    // Nor is it any other data.
    FUZZ_CHECK(!VerifySignature(kData + " ", signature, g_pub, back, err));
    return 0;
}
