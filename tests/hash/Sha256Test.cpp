// SHA-256 of this platform (libcrypto on Linux, BCrypt on Windows) against
// FIPS 180-4's examples, fed in pieces of every size, and started over by
// Final as the piece checks use it.
#include "Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Cuts the input into slices of step bytes, feeds them to one hash object and compares the hex
// digest with a known one, so a result that depends on where the input is cut shows up. A second
// test reuses one object after Final. The step must be above zero or the loop would not end, and
// empty data reaches Final without an Update.
std::string Digest(const std::string& data, size_t step)
{
    Sha256 sha;
    for (size_t at = 0; at < data.size(); at += step)
        sha.Update(data.data() + at, std::min(step, data.size() - at));
    return Sha256::Hex(sha.Final());
}

TEST(Sha256, KnownAnswersWhateverTheFeedSize)
{
    const struct {
        std::string data;
        const char* hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // The sizes lie around SHA-256's 64-byte block, so a block is filled in parts, exactly and
        // with one byte over.
        for (size_t step : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(4096), size_t(1) << 20}) {
            if (step == 1 && c.data.size() > 1000)
                continue;
            SCOPED_TRACE(std::to_string(c.data.size()) + " bytes in steps of " + std::to_string(step));
            EXPECT_EQ(Digest(c.data, step), c.hex);
        }
    }
}

TEST(Sha256, FinalStartsOver)
{
    Sha256 sha;
    sha.Update("ab", 2);
    sha.Final();
    // Nothing was fed since the last Final, so this must be the digest of empty input; a leftover
    // "ab" would change it.
    EXPECT_EQ(Sha256::Hex(sha.Final()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    sha.Update("abc", 3);
    EXPECT_EQ(Sha256::Hex(sha.Final()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
