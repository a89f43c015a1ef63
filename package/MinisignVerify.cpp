/*
 * Reads minisign public keys and checks signatures made with them. Both public checking functions
 * end in Verify, which splits the signature text into its four lines, compares key ids, checks the
 * signature over the data and last the one over the trusted comment. Failures return false with a
 * reason in err, and the trusted comment is handed out only when both signatures match. InitCrypto
 * belongs before the rest, since libsodium wants initializing before use.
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

// One line as minisign takes it. `whole`: the LF came within `limit` bytes
// and no NUL before it (minisign refuses the line otherwise). The text ends
// at the first CR, LF or NUL, where minisign's C strings end.
struct SignatureLine {
    // At least one byte was left to read; enough for the last line, which may lack its LF.
    bool present = false;
    bool whole = false;
    std::string text;
};

// Takes at most `limit` bytes, LF included, and moves pos past them. A longer line is cut there
// and its rest becomes the next line, as with fgets: of 150 bytes under a limit of 102, the first
// 102 come back with `whole` false and the next call starts at the 103rd.
SignatureLine NextLine(const std::string& file, size_t& pos, size_t limit)
{
    SignatureLine line;
    line.present = pos < file.size();
    size_t end = pos;
    while (end < file.size() && end - pos < limit)
        if (file[end++] == '\n')
            break;
    const std::string raw = file.substr(pos, end - pos);
    pos = end;
    line.whole = !raw.empty() && raw.back() == '\n' && raw.find('\0') == std::string::npos;
    // Without any of the three characters find_first_of gives npos, and substr then keeps
    // everything.
    line.text = raw.substr(0, raw.find_first_of(std::string("\r\n\0", 3)));
    return line;
}

bool StartsWith(const std::string& s, const char* prefix)
{
    // A text shorter than the prefix compares unequal, so it needs no length check of its own.
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The signature and global signature bytes and the trusted comment, read as
// minisign reads them: its limits, and its verdict on every line that is
// not exactly a line of the format.
bool ReadSignatureFile(const std::string& file, std::vector<unsigned char>& sig, std::string& comment,
                       std::vector<unsigned char>& global)
{
    // pos is carried from call to call, so the four lines must be read in this order, each with
    // its own limit.
    size_t pos = 0;
    const SignatureLine untrusted = NextLine(file, pos, kUntrustedLineMax);
    const SignatureLine signature = NextLine(file, pos, kSignatureLineMax);
    const SignatureLine trusted = NextLine(file, pos, kTrustedLineMax);
    // minisign does not ask for the last line's LF.
    const SignatureLine globalLine = NextLine(file, pos, kGlobalLineMax);
    // The signature blob is 2 bytes of algorithm, 8 of key id and 64 of signature, 74 in all; the
    // global signature is 64 bare bytes. Verify relies on these sizes when it reads at fixed
    // offsets.
    if (!untrusted.whole || !StartsWith(untrusted.text, kUntrustedPrefix) || !signature.whole ||
        !Unbase64(signature.text, sig) || sig.size() != 74 || !trusted.whole ||
        !StartsWith(trusted.text, kTrustedPrefix) || !globalLine.present ||
        !Unbase64(globalLine.text, global) || global.size() != 64)
        return false;
    comment = trusted.text.substr(sizeof kTrustedPrefix - 1);
    return true;
}

// Says which rule failed, naming the signature and the data as the caller
// wants them named.
bool Verify(const std::string& data, const std::string& signatureText, const PublicKey& key,
            const std::string& sigName, const std::string& dataName, std::string& trustedComment,
            std::string& err)
{
    std::vector<unsigned char> sig, global;
    std::string comment;
    if (!ReadSignatureFile(signatureText, sig, comment, global)) {
        err = sigName + " is not a minisign signature";
        return false;
    }
    // Comparing ids first gives a clearer message than a failed signature would. A matching id
    // proves nothing by itself; the checks below decide.
    if (std::memcmp(sig.data() + 2, key.keyId.data(), 8) != 0) {
        std::array<unsigned char, 8> other;
        std::memcpy(other.data(), sig.data() + 2, 8);
        err = sigName + " was made with key " + KeyIdText(other) + ", not with the given key " +
              KeyIdText(key.keyId);
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    bool ok;
    // The signature's first two bytes choose what was signed: "ED" the BLAKE2b-512 hash of the
    // data, "Ed" the data itself.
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
    // Must be built exactly as SignData builds it: the 64 signature bytes without algorithm and
    // key id, then the comment without its prefix or line end.
    std::vector<unsigned char> msg(64 + comment.size());
    std::memcpy(msg.data(), sig.data() + 10, 64);
    std::memcpy(msg.data() + 64, comment.data(), comment.size());
    if (crypto_sign_verify_detached(global.data(), msg.data(), msg.size(), key.pk.data()) != 0) {
        err = "the trusted comment in " + sigName + " was changed after signing";
        return false;
    }
    // Set only here, so after a failure the caller's string is unchanged.
    trustedComment = comment;
    return true;
}

}  // namespace

bool InitCrypto()
{
    // sodium_init gives 0 the first time, 1 when already initialized and -1 on failure, so
    // repeated calls succeed.
    return sodium_init() >= 0;
}

std::string KeyIdText(const std::array<unsigned char, 8>& keyId)
{
    char buf[17];
    // The id is read as a little-endian number, so its last byte is printed first: 01 02 03 04 05
    // 06 07 08 becomes 0807060504030201. 16 digits and the NUL fill the 17 bytes.
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(LoadLe64(keyId.data())));
    return buf;
}

bool ParsePublicKey(const std::string& text, PublicKey& key, std::string& err)
{
    // The key is the line after the comment; a bare base64 line is accepted too.
    std::vector<std::string> lines = Lines(text);
    // Blank lines at the end are dropped so that they do not count towards the one or two lines
    // accepted below.
    while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string::npos)
        lines.pop_back();
    std::string b64;
    // Any other shape, such as three lines or a first line without the comment prefix, leaves b64
    // empty and is refused further down.
    if (lines.size() == 1)
        b64 = lines[0];
    else if (lines.size() == 2 && lines[0].compare(0, sizeof kUntrustedPrefix - 1, kUntrustedPrefix) == 0)
        b64 = lines[1];
    // Unbase64 takes no spaces, so blanks around the key are trimmed here. For "  AB " first is 2
    // and the last non-blank is 3, giving a length of 3 + 1 - 2 = 2.
    const size_t first = b64.find_first_not_of(" \t");
    b64 = first == std::string::npos ? "" : b64.substr(first, b64.find_last_not_of(" \t") + 1 - first);
    std::vector<unsigned char> bin;
    // 42 bytes: "Ed", key id (8) and key (32). The caller's key is untouched unless all of this
    // holds.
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
        // ParsePublicKey's reason is worded to follow this: "NAME is not a minisign public key".
        err = path + " is " + err;
        return false;
    }
    return true;
}

// For data already in memory; the two names serve only the error messages.
bool VerifySignature(const std::string& data, const std::string& signatureText, const PublicKey& key,
                     std::string& trustedComment, std::string& err, const std::string& signatureName,
                     const std::string& dataName)
{
    return Verify(data, signatureText, key, signatureName, dataName, trustedComment, err);
}

bool VerifyFileSignature(const std::string& path, const std::string& signaturePath, const PublicKey& key,
                         std::string& trustedComment, std::string& err)
{
    std::string data, signature;
    // The signature is read first, so when both files are unreadable err names the signature. Both
    // are held in memory whole.
    if (!ReadWhole(signaturePath, signature, err) || !ReadWhole(path, data, err))
        return false;
    return Verify(data, signature, key, signaturePath, path, trustedComment, err);
}
