// libFuzzer target for the minisign public key reader (a .pub file's text or
// its base64 line): a key it accepts is written again as minisign writes it
// and reads back the same. Built and run by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "MinisignSign.h"
#include "MinisignVerify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    PublicKey key;
    std::string err;
    if (!ParsePublicKey(text, key, err)) {
        FUZZ_CHECK(!err.empty());
        return 0;
    }
    const std::string written = PublicKeyText(key);
    PublicKey back;
    FUZZ_CHECK(ParsePublicKey(written, back, err));
    FUZZ_CHECK(back.keyId == key.keyId && back.pk == key.pk);
    // The key file names its key id, 16 hex digits.
    const std::string id = KeyIdText(key.keyId);
    FUZZ_CHECK(id.size() == 16 && id.find_first_not_of("0123456789ABCDEF") == std::string::npos);
    FUZZ_CHECK(written.find(id) != std::string::npos);
    return 0;
}
