/*
 * Creates, loads and uses Ed25519 key pairs in minisign's text formats, and signs files or checks
 * their signatures through libsodium. Key files go through ReadLines and Unbase64 into a binary
 * blob, whose fixed offsets are checked before key material is copied out. Signing hashes the file
 * with Blake2bFile, signs the hash, then signs that signature together with the trusted comment;
 * verifying repeats both steps with the public key. InitCrypto has to succeed before the other
 * calls, since libsodium requires its initialisation first. Failures come back as false with a
 * message in err.
 */
#include "Minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Kept as arrays, not pointers, so that sizeof minus one gives the prefix length when a signature
// file is parsed.
const char kUntrustedPrefix[] = "untrusted comment: ";
const char kTrustedPrefix[] = "trusted comment: ";
// The part of the secret key blob that a password encrypts: 8 bytes key id, 64 bytes Ed25519
// secret key, 32 bytes checksum, 104 in total. It starts at offset 54.
const size_t kKeynumSkBytes = 8 + 64 + 32;

std::string Base64(const unsigned char* data, size_t n)
{
    // ENCODED_LEN counts the terminating NUL, so the string starts one or more characters too long
    // and is cut back below. 42 bytes, for example, reserve 57 characters and leave 56.
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool Unbase64(const std::string& text, std::vector<unsigned char>& out)
{
    // Decoded data is never longer than its base64 text, so the text's length is enough room; the
    // real length is set after decoding.
    out.assign(text.size(), 0);
    size_t n = 0;
    // With no ignore set and no end pointer, libsodium rejects a stray character anywhere,
    // including a trailing space, instead of stopping at it.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    out.resize(n);
    return true;
}

void StoreLe64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint64_t LoadLe64(const unsigned char* p)
{
    // Starts at the highest byte, so p[0] ends up lowest: bytes 01 02 00 00 00 00 00 00 give
    // 0x0201. This undoes StoreLe64 whatever the machine's byte order.
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

// The lines of a small text file, without their line ends.
bool ReadLines(const std::string& path, std::vector<std::string>& lines, std::string& err)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // A file saved with CRLF would otherwise leave a '\r' that makes Unbase64 refuse the line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return true;
}

bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode, std::string& err)
{
    // O_EXCL makes the creation itself fail if the name is taken, even by a link, so an existing
    // key survives a file that appears after the caller's own check.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        err = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    fchmod(fd, mode);  // whatever the umask left
    // A short write counts as failure, and so does an error reported by close; the incomplete file
    // is then removed.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = (close(fd) == 0) && ok;
    if (!ok) {
        err = "cannot write " + path + ": " + std::strerror(errno);
        unlink(path.c_str());
    }
    return ok;
}

// BLAKE2b-256 over "Ed", the key id and the unencrypted secret key, 74 bytes in all. It must
// therefore run before encryption and after decryption. The buffer holds a copy of the key and is
// wiped.
void Checksum(const unsigned char* keyId, const unsigned char* sk, unsigned char out[32])
{
    unsigned char buf[2 + 8 + 64];
    std::memcpy(buf, "Ed", 2);
    std::memcpy(buf + 2, keyId, 8);
    std::memcpy(buf + 10, sk, 64);
    crypto_generichash(out, 32, buf, sizeof buf, nullptr, 0);
    sodium_memzero(buf, sizeof buf);
}

// The secret key file's binary form: algorithm ids, KDF salt and limits, and
// the (possibly encrypted) key id, key and checksum.
struct SecretKeyBlob {
    std::vector<unsigned char> bytes;
    // Reads fixed positions, so bytes must already have passed ReadSecretBlob's size check.
    bool encrypted() const { return bytes[2] == 'S' && bytes[3] == 'c'; }
};

bool ReadSecretBlob(const std::string& path, SecretKeyBlob& blob, std::string& err)
{
    std::vector<std::string> lines;
    if (!ReadLines(path, lines, err))
        return false;
    // The size test, 54 + 104 = 158 bytes, comes before the memcmp calls, which rely on it to stay
    // inside the blob.
    if (lines.size() < 2 || !Unbase64(lines[1], blob.bytes) || blob.bytes.size() != 54 + kKeynumSkBytes ||
        std::memcmp(blob.bytes.data(), "Ed", 2) != 0 || std::memcmp(blob.bytes.data() + 4, "B2", 2) != 0) {
        err = path + " is not a minisign secret key";
        return false;
    }
    const unsigned char* kdf = blob.bytes.data() + 2;
    // Accepts "Sc" for scrypt or two zero bytes for no password; encrypted() can then treat
    // whatever is not "Sc" as plain.
    if (!(kdf[0] == 'S' && kdf[1] == 'c') && !(kdf[0] == 0 && kdf[1] == 0)) {
        err = path + ": unknown key derivation";
        return false;
    }
    return true;
}

}  // namespace

SecretKey::~SecretKey()
{
    // sodium_memzero is not optimised away, as a plain memset before the end of an object's life
    // may be. The key id is public and stays.
    sodium_memzero(sk.data(), sk.size());
}

bool InitCrypto()
{
    // sodium_init returns 1 when already initialised, so repeated calls succeed too; a negative
    // result is the failure.
    return sodium_init() >= 0;
}

// Shows the id as a little-endian number, so the bytes appear reversed: 01 02 03 04 05 06 07 08
// becomes 0807060504030201. Sixteen digits and the NUL fill the buffer.
std::string KeyIdText(const std::array<unsigned char, 8>& keyId)
{
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(LoadLe64(keyId.data())));
    return buf;
}

// A null password writes the key unencrypted; a non-null one encrypts it, even if it is empty.
// Both names are checked before any key is made, and lstat also notices a dangling link.
bool GenerateKeyFiles(const std::string& base, const std::string* password, const KdfCost& cost,
                      std::string& err)
{
    const std::string keyPath = base + ".key";
    const std::string pubPath = base + ".pub";
    struct stat st;
    for (const std::string& p : {keyPath, pubPath}) {
        if (lstat(p.c_str(), &st) == 0) {
            err = p + " exists already; not overwritten";
            return false;
        }
    }
    // Public key: "Ed", key id, key. Secret key: "Ed", KDF id, "B2", salt,
    // opslimit, memlimit (little-endian), then key id, key and checksum,
    // XORed with the password's scrypt stream when encrypted.
    unsigned char pubBlob[2 + 8 + 32];
    // Zero-filled, so the KDF id at offset 2 already means "no password" unless "Sc" is written
    // over it.
    std::vector<unsigned char> blob(54 + kKeynumSkBytes, 0);
    unsigned char* keynum = blob.data() + 54;
    unsigned char* sk = keynum + 8;
    randombytes_buf(keynum, 8);
    std::memcpy(pubBlob, "Ed", 2);
    std::memcpy(pubBlob + 2, keynum, 8);
    crypto_sign_keypair(pubBlob + 10, sk);
    Checksum(keynum, sk, sk + 64);
    // The id is copied out now because keynum is encrypted in place further down, and the public
    // key file needs the readable id.
    std::array<unsigned char, 8> keyId;
    std::memcpy(keyId.data(), keynum, 8);

    std::memcpy(blob.data(), "Ed", 2);
    std::memcpy(blob.data() + 4, "B2", 2);
    randombytes_buf(blob.data() + 6, 32);
    // The limits are stored in the blob because LoadSecretKey must repeat the derivation with the
    // same values.
    StoreLe64(blob.data() + 38, cost.opslimit);
    StoreLe64(blob.data() + 46, cost.memlimit);
    if (password) {
        std::memcpy(blob.data() + 2, "Sc", 2);
        std::vector<unsigned char> stream(kKeynumSkBytes);
        if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password->data(),
                                               password->size(), blob.data() + 6, cost.opslimit,
                                               cost.memlimit) != 0) {
            sodium_memzero(blob.data(), blob.size());
            err = "the password's key derivation failed (out of memory?)";
            return false;
        }
        // XOR with the 104-byte stream covers id, key and checksum; LoadSecretKey applies the same
        // XOR to get them back.
        for (size_t i = 0; i < kKeynumSkBytes; i++)
            keynum[i] ^= stream[i];
        sodium_memzero(stream.data(), stream.size());
    }
    std::string keyText =
        std::string(kUntrustedPrefix) +
        (password ? "minisign encrypted secret key" : "minisign secret key (not encrypted)") + "\n" +
        Base64(blob.data(), blob.size()) + "\n";
    sodium_memzero(blob.data(), blob.size());
    const std::string pubText = std::string(kUntrustedPrefix) + "minisign public key " + KeyIdText(keyId) +
                                "\n" + Base64(pubBlob, sizeof pubBlob) + "\n";
    const bool ok = WriteNewFile(keyPath, keyText, 0600, err);
    sodium_memzero(keyText.data(), keyText.size());
    if (!ok)
        return false;
    if (!WriteNewFile(pubPath, pubText, 0644, err)) {
        // Without its public half the new key file would be left alone and would also block the
        // next attempt, so it goes too.
        unlink(keyPath.c_str());
        return false;
    }
    return true;
}

// False means either "not encrypted" or "could not be read", so the caller has to look at err to
// tell them apart.
bool SecretKeyIsEncrypted(const std::string& path, std::string& err)
{
    SecretKeyBlob blob;
    return ReadSecretBlob(path, blob, err) && blob.encrypted();
}

// Fills key only once the checksum, or its substitute for unencrypted keys, has matched; on
// failure key is left untouched. The password is ignored for an unencrypted file.
bool LoadSecretKey(const std::string& path, const std::string& password, SecretKey& key, std::string& err)
{
    SecretKeyBlob blob;
    if (!ReadSecretBlob(path, blob, err))
        return false;
    unsigned char* keynum = blob.bytes.data() + 54;
    if (blob.encrypted()) {
        const uint64_t ops = LoadLe64(blob.bytes.data() + 38);
        const uint64_t mem = LoadLe64(blob.bytes.data() + 46);
        std::vector<unsigned char> stream(kKeynumSkBytes);
        if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(), password.size(),
                                               blob.bytes.data() + 6, ops, mem) != 0) {
            err = path + ": the password's key derivation failed (the key asks for too much memory?)";
            return false;
        }
        for (size_t i = 0; i < kKeynumSkBytes; i++)
            keynum[i] ^= stream[i];
        sodium_memzero(stream.data(), stream.size());
    }
    // Remembered here because the blob is wiped before the error message is chosen, and a wiped
    // blob would read as unencrypted.
    const bool encrypted = blob.encrypted();
    unsigned char chk[32];
    Checksum(keynum, keynum + 8, chk);
    // Offset 72 follows the 8-byte id and the 64-byte key. After a wrong password the XOR yields
    // noise, which shows up here as a mismatch.
    bool good = sodium_memcmp(chk, keynum + 72, 32) == 0;
    if (!encrypted && !good) {
        // minisign leaves the checksum of a key without password zero; the
        // key's own public half then shows whether it is whole.
        unsigned char zero[32] = {0};
        unsigned char pk[32], sk[64];
        // An Ed25519 secret key in libsodium is the 32-byte seed followed by the public key.
        // Rebuilding it from the seed and comparing all 64 bytes reveals a damaged half, though
        // not a damaged key id.
        crypto_sign_seed_keypair(pk, sk, keynum + 8);
        good = sodium_memcmp(zero, keynum + 72, 32) == 0 && sodium_memcmp(sk, keynum + 8, 64) == 0;
        sodium_memzero(sk, sizeof sk);
    }
    if (good) {
        std::memcpy(key.keyId.data(), keynum, 8);
        std::memcpy(key.sk.data(), keynum + 8, 64);
    }
    sodium_memzero(blob.bytes.data(), blob.bytes.size());
    if (!good)
        err = encrypted ? "wrong password for " + path : path + " is damaged (checksum mismatch)";
    return good;
}

bool LoadPublicKey(const std::string& path, PublicKey& key, std::string& err)
{
    std::vector<std::string> lines;
    if (!ReadLines(path, lines, err))
        return false;
    // The key is the line after the comment; a bare base64 line is accepted too.
    std::string b64 = lines.size() >= 2 ? lines[1] : (lines.empty() ? "" : lines[0]);
    std::vector<unsigned char> bin;
    // 42 bytes are "Ed", the 8-byte id and the 32-byte key; the size is tested before anything is
    // read from bin.
    if (!Unbase64(b64, bin) || bin.size() != 42 || std::memcmp(bin.data(), "Ed", 2) != 0) {
        err = path + " is not a minisign public key";
        return false;
    }
    std::memcpy(key.keyId.data(), bin.data() + 2, 8);
    std::memcpy(key.pk.data(), bin.data() + 10, 32);
    return true;
}

namespace {

// Reads 64 KiB at a time, so memory use does not grow with the file. Signing and verifying share
// it and thus hash alike.
bool Blake2bFile(const std::string& path, unsigned char out[64], std::string& err)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, 64);
    std::vector<unsigned char> buf(1 << 16);
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0)
        crypto_generichash_update(&st, buf.data(), static_cast<size_t>(n));
    // Saved before close, which may overwrite errno.
    const int e = errno;
    close(fd);
    if (n < 0) {
        err = "cannot read " + path + ": " + std::strerror(e);
        return false;
    }
    crypto_generichash_final(&st, out, 64);
    return true;
}

}  // namespace

bool SignFile(const std::string& path, const SecretKey& key, const std::string& trustedComment,
              std::string& signatureText, std::string& err)
{
    // The comment takes up one line of the signature file; a line break would push the second
    // signature off the fourth line, where VerifyFileSignature looks for it.
    if (trustedComment.find_first_of("\r\n") != std::string::npos) {
        err = "the trusted comment must be one line";
        return false;
    }
    unsigned char hash[64];
    if (!Blake2bFile(path, hash, err))
        return false;
    unsigned char sigBlob[2 + 8 + 64];
    // "ED" marks a signature over the file's 64-byte BLAKE2b hash; "Ed" marks one over the content
    // itself.
    std::memcpy(sigBlob, "ED", 2);
    std::memcpy(sigBlob + 2, key.keyId.data(), 8);
    crypto_sign_detached(sigBlob + 10, nullptr, hash, sizeof hash, key.sk.data());
    // The second signature covers the first one's 64 bytes plus the comment without its prefix,
    // which ties the comment to this file: a 5-byte comment gives 69 bytes to sign. The untrusted
    // comment is covered by neither.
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

// Succeeds only if both signatures match, and sets trustedComment only then, so a caller never
// receives an unverified comment.
bool VerifyFileSignature(const std::string& path, const std::string& signaturePath, const PublicKey& key,
                         std::string& trustedComment, std::string& err)
{
    std::vector<std::string> lines;
    if (!ReadLines(signaturePath, lines, err))
        return false;
    std::vector<unsigned char> sig, global;
    // sizeof counts the NUL, so one is taken off, leaving 17.
    const size_t tpLen = sizeof kTrustedPrefix - 1;
    if (lines.size() < 4 || lines[0].compare(0, sizeof kUntrustedPrefix - 1, kUntrustedPrefix) != 0 ||
        !Unbase64(lines[1], sig) || sig.size() != 74 || lines[2].compare(0, tpLen, kTrustedPrefix) != 0 ||
        !Unbase64(lines[3], global) || global.size() != 64) {
        err = signaturePath + " is not a minisign signature";
        return false;
    }
    // Comparing ids first lets the error name the other key instead of reporting a mismatch.
    if (std::memcmp(sig.data() + 2, key.keyId.data(), 8) != 0) {
        std::array<unsigned char, 8> other;
        std::memcpy(other.data(), sig.data() + 2, 8);
        err = signaturePath + " was made with key " + KeyIdText(other) + ", not with the given key " +
              KeyIdText(key.keyId);
        return false;
    }
    bool ok;
    if (std::memcmp(sig.data(), "ED", 2) == 0) {
        unsigned char hash[64];
        if (!Blake2bFile(path, hash, err))
            return false;
        ok = crypto_sign_verify_detached(sig.data() + 10, hash, sizeof hash, key.pk.data()) == 0;
    } else if (std::memcmp(sig.data(), "Ed", 2) == 0) {
        // This form signs the content directly, so the whole file is held in memory for the check.
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string data = ss.str();
        ok = in.good() || in.eof();
        ok = ok &&
             crypto_sign_verify_detached(sig.data() + 10, reinterpret_cast<const unsigned char*>(data.data()),
                                         data.size(), key.pk.data()) == 0;
    } else {
        err = signaturePath + ": unknown signature algorithm";
        return false;
    }
    if (!ok) {
        err = "the signature in " + signaturePath + " does not match " + path;
        return false;
    }
    const std::string comment = lines[2].substr(tpLen);
    // Must be put together byte for byte as in SignFile: the raw signature without algorithm and
    // key id, then the comment.
    std::vector<unsigned char> msg(64 + comment.size());
    std::memcpy(msg.data(), sig.data() + 10, 64);
    std::memcpy(msg.data() + 64, comment.data(), comment.size());
    if (crypto_sign_verify_detached(global.data(), msg.data(), msg.size(), key.pk.data()) != 0) {
        err = "the trusted comment in " + signaturePath + " was changed after signing";
        return false;
    }
    trustedComment = comment;
    return true;
}
