// minisign's key files: written and read by the publisher's tool (Linux).
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "MinisignFormat.h"
#include "MinisignSign.h"

using namespace minisign_format;

namespace {

// The key id (8 bytes), secret key (64) and checksum (32): the 104 bytes that a password encrypts
// as one run. With the 54 bytes of header before them, a whole key file decodes to 158 bytes.
const size_t kKeynumSkBytes = 8 + 64 + 32;

// O_EXCL makes open fail when the path exists, so an existing key is never written over. When
// writing fails after the file was created, the file is removed again and no partial key stays
// behind.
bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode, std::string& err)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        err = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    fchmod(fd, mode);  // whatever the umask left
    // A short write counts as a failure, not only -1.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands first in the && so that the descriptor is closed even after a failed write; an
    // error it reports fails the whole call.
    ok = (close(fd) == 0) && ok;
    if (!ok) {
        err = "cannot write " + path + ": " + std::strerror(errno);
        unlink(path.c_str());
    }
    return ok;
}

// BLAKE2b with 32 bytes of output over "Ed", the key id and the secret key. It covers the plain
// bytes, so it has to run before encryption when a key is made and after decryption when one is
// loaded. The buffer holds a copy of the secret key and is wiped for that reason.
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
    // Offsets: "Ed" at 0, KDF id at 2, "B2" at 4, salt at 6, opslimit at 38, memlimit at 46, key
    // id at 54, key at 62, checksum at 126.
    std::vector<unsigned char> bytes;
    // Indexes without a length check, so it may be called only after ReadSecretBlob has returned
    // true.
    bool encrypted() const { return bytes[2] == 'S' && bytes[3] == 'c'; }
};

// Decodes the second line and checks its length and ids; the comment line's wording is not
// examined. The key part is left as stored, still encrypted if it was, and its checksum is left to
// LoadSecretKey.
bool ReadSecretBlob(const std::string& path, SecretKeyBlob& blob, std::string& err)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    const std::vector<std::string> lines = Lines(text);
    sodium_memzero(text.data(), text.size());
    // The length test must come before the memcmp calls, which read fixed offsets.
    if (lines.size() < 2 || !Unbase64(lines[1], blob.bytes) || blob.bytes.size() != 54 + kKeynumSkBytes ||
        std::memcmp(blob.bytes.data(), "Ed", 2) != 0 || std::memcmp(blob.bytes.data() + 4, "B2", 2) != 0) {
        err = path + " is not a minisign secret key";
        return false;
    }
    const unsigned char* kdf = blob.bytes.data() + 2;
    // Only "Sc" (scrypt) or two zero bytes (no password) pass, so encrypted() being false
    // afterwards means that the key is stored plain.
    if (!(kdf[0] == 'S' && kdf[1] == 'c') && !(kdf[0] == 0 && kdf[1] == 0)) {
        err = path + ": unknown key derivation";
        return false;
    }
    return true;
}

}  // namespace

bool GenerateKeyFiles(const std::string& base, const std::string* password, const KdfCost& cost,
                      std::string& err)
{
    const std::string keyPath = base + ".key";
    const std::string pubPath = base + ".pub";
    struct stat st;
    // Both names are checked before any key is made. lstat does not follow links, so a dangling
    // symlink counts as existing too.
    for (const std::string& p : {keyPath, pubPath}) {
        if (lstat(p.c_str(), &st) == 0) {
            err = p + " exists already; not overwritten";
            return false;
        }
    }
    PublicKey pub;
    SecretKey sec;
    if (!GenerateKeyPair(pub, sec)) {
        err = "no key pair could be made";
        return false;
    }
    // Secret key: "Ed", KDF id, "B2", salt, opslimit, memlimit (little-endian),
    // then key id, key and checksum, XORed with the password's scrypt stream
    // when encrypted.
    std::vector<unsigned char> blob(54 + kKeynumSkBytes, 0);
    unsigned char* keynum = blob.data() + 54;
    std::memcpy(keynum, sec.keyId.data(), 8);
    std::memcpy(keynum + 8, sec.sk.data(), 64);
    // The checksum lies behind the id and the key, at 8 + 64 = 72. It must be in place before the
    // XOR below, which encrypts it along with them.
    Checksum(keynum, keynum + 8, keynum + 72);

    std::memcpy(blob.data(), "Ed", 2);
    std::memcpy(blob.data() + 4, "B2", 2);
    // Salt and cost are written with or without a password, but LoadSecretKey uses them only when
    // the KDF id is "Sc". Without a password that id keeps the zeros the blob was filled with.
    randombytes_buf(blob.data() + 6, 32);
    StoreLe64(blob.data() + 38, cost.opslimit);
    StoreLe64(blob.data() + 46, cost.memlimit);
    if (password) {
        std::memcpy(blob.data() + 2, "Sc", 2);
        std::vector<unsigned char> stream(kKeynumSkBytes);
        if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password->data(),
                                               password->size(), blob.data() + 6, cost.opslimit,
                                               cost.memlimit) != 0) {
            // The blob still holds the key unencrypted at this point, so it is wiped before
            // leaving.
            sodium_memzero(blob.data(), blob.size());
            err = "the password's key derivation failed (out of memory?)";
            return false;
        }
        // XOR undoes itself: LoadSecretKey derives the same 104 bytes from password, salt and
        // cost, and applies them again.
        for (size_t i = 0; i < kKeynumSkBytes; i++)
            keynum[i] ^= stream[i];
        sodium_memzero(stream.data(), stream.size());
    }
    std::string keyText =
        std::string(kUntrustedPrefix) +
        (password ? "minisign encrypted secret key" : "minisign secret key (not encrypted)") + "\n" +
        Base64(blob.data(), blob.size()) + "\n";
    sodium_memzero(blob.data(), blob.size());
    const bool ok = WriteNewFile(keyPath, keyText, 0600, err);
    sodium_memzero(keyText.data(), keyText.size());
    if (!ok)
        return false;
    // A pair is left complete or not at all: without its public half the new secret key is
    // deleted, which also lets the same name be used again.
    if (!WriteNewFile(pubPath, PublicKeyText(pub), 0644, err)) {
        unlink(keyPath.c_str());
        return false;
    }
    return true;
}

// False means either a key without password or a file that could not be read as one. Only the
// second sets err, so callers should pass it in empty to tell them apart.
bool SecretKeyIsEncrypted(const std::string& path, std::string& err)
{
    SecretKeyBlob blob;
    return ReadSecretBlob(path, blob, err) && blob.encrypted();
}

// The password is ignored for an unencrypted key. The caller's key is filled only once the checks
// below have passed.
bool LoadSecretKey(const std::string& path, const std::string& password, SecretKey& key, std::string& err)
{
    SecretKeyBlob blob;
    if (!ReadSecretBlob(path, blob, err))
        return false;
    unsigned char* keynum = blob.bytes.data() + 54;
    if (blob.encrypted()) {
        // The cost comes from the file, not from KdfCost, so keys made with other limits load as
        // well.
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
    const bool encrypted = blob.encrypted();
    unsigned char chk[32];
    Checksum(keynum, keynum + 8, chk);
    // A wrong password is not noticed while deriving: it gives a different stream, hence garbage
    // bytes, and shows only as a checksum mismatch here.
    bool good = sodium_memcmp(chk, keynum + 72, 32) == 0;
    if (!encrypted && !good) {
        // minisign leaves the checksum of a key without password zero; the
        // key's own public half then shows whether it is whole.
        unsigned char zero[32] = {0};
        unsigned char pk[32], sk[64];
        // In libsodium the 64-byte secret key is the 32-byte seed followed by the public key.
        // Deriving the pair again from the seed and comparing all 64 bytes shows whether the two
        // halves belong together.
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
