// The trust library over bytes in memory: minisign signatures made and
// checked, every way a signature can fail to hold, the manifest's round trip
// and refusals, and the publisher key this build carries.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DeploymentSettings.h"
#include "Manifest.h"
#include "MinisignSign.h"
#include "MinisignVerify.h"

namespace {

std::string B64(const std::vector<unsigned char>& bin)
{
    // One character of this length is for the closing NUL, which the resize below takes off again.
    std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bin.data(), bin.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Decoded bytes are fewer than the characters they come from, so a buffer as long as the text is
// enough. The decoder sets n to the true length, 74 for the 100 characters of a signature line.
std::vector<unsigned char> Bin(const std::string& b64)
{
    std::vector<unsigned char> out(b64.size());
    size_t n = 0;
    sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &n, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(n);
    return out;
}

// Returns just the lines that end in LF, without it; what follows the last LF is lost, and a CR
// stays at the end of its line.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0, nl;
    while ((nl = text.find('\n', pos)) != std::string::npos) {
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines, const char* end = "\n")
{
    std::string text;
    for (const std::string& l : lines)
        text += l + end;
    return text;
}

// Each test starts with two new key pairs and one good signature that sec made over data. Tests
// change a copy of that signature and check it with pub, while otherSec plays a signer who does
// not hold the key that belongs to pub.
class Signatures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitCrypto());
        ASSERT_TRUE(GenerateKeyPair(pub, sec));
        ASSERT_TRUE(GenerateKeyPair(otherPub, otherSec));
        std::string err;
        ASSERT_TRUE(SignData(data, sec, comment, signature, err)) << err;
    }

    // The text has bytes above 0x7F and a NUL in front of "end", so it must be handled by its
    // length. A reader that stopped at the NUL would miss the row that cuts off the last byte.
    const std::string data = std::string("<metalink>\n\xe5\xae\x8c\xe6\x95\xb4\xe7\x89\x88\n", 20) +
                             std::string(100000, 'x') + std::string(1, '\0') + "end";
    const std::string comment =
        "timestamp:1700000000\tfile:Full.meta4\tname:OrvaneFull\tversion:1.0.3\thashed";
    PublicKey pub, otherPub;
    SecretKey sec, otherSec;
    std::string signature;
};

TEST_F(Signatures, SignedDataVerifiesAndGivesTheTrustedComment)
{
    std::string trusted, err;
    ASSERT_TRUE(VerifySignature(data, signature, pub, trusted, err)) << err;
    // The comment is handed out without the "trusted comment: " in front of it.
    EXPECT_EQ(trusted, comment);
    // Line ends written on Windows do not matter.
    ASSERT_TRUE(VerifySignature(data, JoinLines(SplitLines(signature), "\r\n"), pub, trusted, err)) << err;
}

// Every way the signature, the data or the key can differ: refused with the
// rule that failed, and no trusted comment handed out.
TEST_F(Signatures, EachChangeIsRefusedWithItsReason)
{
    auto withLine = [&](size_t index, const std::string& line) {
        std::vector<std::string> lines = SplitLines(signature);
        lines[index] = line;
        return JoinLines(lines);
    };
    // Decodes the signature line, lets the caller edit the bytes and encodes them again, so the
    // line stays valid base64. Bytes 0 and 1 name the algorithm, 2 to 9 are the key id, 10 to 73
    // the signature: setting b[1] hits the algorithm, flipping a bit of b[40] the signature.
    auto withBlob = [&](const std::function<void(std::vector<unsigned char>&)>& change) {
        std::vector<unsigned char> blob = Bin(SplitLines(signature)[1]);
        change(blob);
        return withLine(1, B64(blob));
    };
    std::string flipped = data;
    // One bit in the long run of 'x'; the length stays the same, so only the content can give the
    // change away.
    flipped[flipped.size() / 2] ^= 1;
    std::string byOther, err;
    ASSERT_TRUE(SignData(data, otherSec, comment, byOther, err));
    SecretKey forged;  // another key that claims our key id
    // With the id of sec this key gets past the comparison of key ids, so the refusal has to come
    // from the signature itself. That is why its row expects "does not match" and the row of
    // otherSec "was made with key".
    forged.keyId = sec.keyId;
    forged.sk = otherSec.sk;
    std::string byForged;
    ASSERT_TRUE(SignData(data, forged, comment, byForged, err));

    std::vector<std::string> lines = SplitLines(signature);
    lines.pop_back();
    const std::string withoutLastLine = JoinLines(lines);

    // The reason is a piece of the message and tells the rules apart. An edited trusted comment
    // leaves the signature over the data good and fails at the global signature, so its message
    // differs from the one for changed data.
    struct Case {
        const char* label;
        std::string data, signature;
        const char* reason;
    } cases[] = {
        {"one byte of the data", flipped, signature, "does not match"},
        {"data cut short", data.substr(0, data.size() - 1), signature, "does not match"},
        {"trusted comment edited", data, withLine(2, "trusted comment: " + comment + "x"),
         "was changed after"},
        {"signed by another key", data, byOther, "was made with key"},
        {"another key under our key id", data, byForged, "does not match"},
        {"unknown algorithm", data, withBlob([](auto& b) { b[1] = 'x'; }), "unknown signature algorithm"},
        {"signature bytes changed", data, withBlob([](auto& b) { b[40] ^= 1; }), "does not match"},
        {"not a signature", data, "hello\n", "is not a minisign signature"},
        {"global signature missing", data, withoutLastLine, "is not a minisign signature"},
        {"empty", data, "", "is not a minisign signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The mark put in here shows whether a refusal wrote to the comment all the same.
        std::string trusted = "untouched", why;
        EXPECT_FALSE(VerifySignature(c.data, c.signature, pub, trusted, why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(trusted, "untouched");
    }
}

// minisign's legacy form signs the data itself instead of its BLAKE2b hash.
TEST_F(Signatures, LegacySignatureOverTheWholeDataVerifies)
{
    // 2 bytes of algorithm, 8 of key id and 64 of signature make the 74. The letters "Ed" tell the
    // reader to check the signature at offset 10 against the data itself.
    std::vector<unsigned char> blob(74);
    std::memcpy(blob.data(), "Ed", 2);
    std::memcpy(blob.data() + 2, sec.keyId.data(), 8);
    crypto_sign_detached(blob.data() + 10, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), sec.sk.data());
    // The global signature covers the 64 signature bytes and then the comment without its prefix.
    // That ties the comment to this one signature, so it cannot be moved to another.
    std::vector<unsigned char> global(64 + comment.size());
    std::memcpy(global.data(), blob.data() + 10, 64);
    std::memcpy(global.data() + 64, comment.data(), comment.size());
    std::vector<unsigned char> globalSig(64);
    crypto_sign_detached(globalSig.data(), nullptr, global.data(), global.size(), sec.sk.data());
    const std::string legacy =
        JoinLines({"untrusted comment: legacy", B64(blob), "trusted comment: " + comment, B64(globalSig)});
    std::string trusted, err;
    EXPECT_TRUE(VerifySignature(data, legacy, pub, trusted, err)) << err;
    // A byte added at the end must break the signature as much as a changed one.
    EXPECT_FALSE(VerifySignature(data + "!", legacy, pub, trusted, err));
}

// Only a trusted comment that minisign reads back whole is signed.
TEST_F(Signatures, TrustedCommentMustBeOneLineMinisignReads)
{
    // The row with the NUL gives its length, 3, because the string would otherwise end after the
    // 'a'. The last row is one byte longer than the longest comment that is signed.
    const struct {
        std::string comment;
        const char* reason;
    } refused[] = {
        {"a\nb", "one line"},
        {"a\rb", "one line"},
        {std::string("a\0b", 3), "one line"},
        {std::string(8174, 'c'), "longer than 8173 bytes"},
    };
    for (const auto& c : refused) {
        std::string text, err;
        EXPECT_FALSE(SignData(data, sec, c.comment, text, err)) << c.comment.size();
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
    std::string text, err, trusted;
    // The longest comment that passes: with the 17 bytes of "trusted comment: " it fills a line of
    // 8190 bytes.
    ASSERT_TRUE(SignData(data, sec, std::string(8173, 'c'), text, err)) << err;
    EXPECT_TRUE(VerifySignature(data, text, pub, trusted, err)) << err;
    EXPECT_EQ(trusted.size(), 8173u);
}

TEST_F(Signatures, PublicKeyReadsFromFileTextOrBase64Line)
{
    const std::string text = PublicKeyText(pub);
    // The first line of the key text is its untrusted comment; the second is the key in base64 and
    // can be given alone.
    const std::string line = SplitLines(text)[1];
    const std::string cases[] = {text, line, line + "\n", "  " + line + " \r\n",
                                 JoinLines(SplitLines(text), "\r\n")};
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        PublicKey read;
        std::string err;
        ASSERT_TRUE(ParsePublicKey(c, read, err)) << err;
        EXPECT_EQ(read.keyId, pub.keyId);
        EXPECT_EQ(read.pk, pub.pk);
    }
    // Begins with the two letters of a key but decodes to 104 bytes, where a public key has 2 + 8
    // + 32 = 42. The letters alone must not be enough.
    std::vector<unsigned char> secretLike(104, 7);
    std::memcpy(secretLike.data(), "Ed", 2);
    // Among these are empty texts, a key cut to 40 of its 56 characters, and a text with a second
    // key line, which is refused rather than read as its first key.
    const std::string bad[] = {"",
                               "\n",
                               "RWQ",
                               line.substr(0, 40),
                               "untrusted comment: x\n" + B64(secretLike),
                               "untrusted comment: x\n" + line + "\n" + line + "\n",
                               "hello world"};
    for (const std::string& b : bad) {
        SCOPED_TRACE(b);
        PublicKey read;
        std::string err;
        EXPECT_FALSE(ParsePublicKey(b, read, err));
        EXPECT_NE(err.find("not a minisign public key"), std::string::npos) << err;
    }
}

// The build carries a publisher key, and refuses unsigned packages unless
// told otherwise.
TEST(BuiltInKey, IsAPublicKeyAndUnsignedPackagesAreRefusedByDefault)
{
    ASSERT_TRUE(InitCrypto());
    PublicKey key;
    std::string err;
    EXPECT_TRUE(ParsePublicKey(GetPublisherKey(), key, err)) << GetPublisherKey() << ": " << err;
    EXPECT_TRUE(GetRequireSignedPackages());
}

#if defined(ORVANE_DEMO_KEY_DIR) && !defined(_WIN32)
// Without a key of the publisher's the build carries the demo key of this
// checkout, whose secret half the demo service signs with.
TEST(BuiltInKey, DemoSecretKeySignsForIt)
{
    ASSERT_TRUE(InitCrypto());
    SecretKey sec;
    std::string err, signature, trusted;
    ASSERT_TRUE(LoadSecretKey(std::string(ORVANE_DEMO_KEY_DIR) + "/publisher.key", "", sec, err)) << err;
    ASSERT_TRUE(SignData("demo", sec, "demo", signature, err)) << err;
    PublicKey key;
    ASSERT_TRUE(ParsePublicKey(GetPublisherKey(), key, err)) << err;
    // The key checked with is the built-in one and not one taken from sec, so this passes only if
    // the key file and the build hold the two halves of one pair. Changing one half alone makes it
    // fail.
    EXPECT_TRUE(VerifySignature("demo", signature, key, trusted, err)) << err;
}
#endif

// The starting point of the manifest tests: a manifest that reads back without error, so that a
// test which changes one thing knows what caused the refusal. A new rule for manifests has to hold
// for these values too, or tests fail that have nothing to do with it.
Manifest SampleManifest()
{
    Manifest m;
    m.fileName = "Orvane1.0.3\xe5\xae\x8c\xe6\x95\xb4\xe7\x89\x88.zip";
    m.name = "Orvane1.0.3\xe5\xae\x8c\xe6\x95\xb4\xe7\x89\x88";
    m.version = "1.0.3";
    m.variant = "\xe5\xae\x8c\xe6\x95\xb4\xe7\x89\x88";
    m.product = "Orvane";
    m.startProgram = "StartOrvane.exe";
    m.signedAt = 1799064000;   // 2027-01-04T12:00:00Z
    m.expiresAt = 1801656000;  // 30 days later
    m.size = 10000;
    m.sha256 = std::string(64, 'a');
    m.md5 = std::string(32, 'b');
    m.unpackedSize = 8192;
    m.pieceLength = 4096;
    // 10000 bytes in pieces of 4096 need three hashes, for 4096, 4096 and 1808 bytes. Changing the
    // size, the piece length or this list alone can make them disagree.
    m.pieces = {std::string(64, '1'), std::string(64, '2'), std::string(64, '3')};
    m.mirrors = {{"http://a.example/p/O.zip?x=1&y=<2>", "cn", 1}, {"http://b.example/O.zip", "", 2}};
    StoredEntry e;
    e.name = "bin/\"a\"&b.pak";
    // Only the permission bits are kept here. The written text has the file type in front of them,
    // 100644 for this file.
    e.mode = 0644;
    e.size = 5;
    e.compressedSize = 7;
    e.method = 8;
    e.crc = 0xe9da3a2f;
    e.headerOffset = 0;
    e.sha256.fill(0xab);
    m.entries.push_back(e);
    return m;
}

TEST(ManifestText, RoundTripKeepsEveryField)
{
    const Manifest m = SampleManifest();
    Manifest back;
    std::string err;
    ASSERT_TRUE(ParseManifest(ManifestXml(m), back, err)) << err;
    EXPECT_EQ(back.fileName, m.fileName);
    EXPECT_EQ(back.name, m.name);
    EXPECT_EQ(back.version, m.version);
    EXPECT_EQ(back.product, m.product);
    EXPECT_EQ(back.signedAt, m.signedAt);
    EXPECT_EQ(back.expiresAt, m.expiresAt);
    EXPECT_EQ(back.size, m.size);
    EXPECT_EQ(back.sha256, m.sha256);
    EXPECT_EQ(back.pieceLength, m.pieceLength);
    EXPECT_EQ(back.pieces, m.pieces);
    ASSERT_EQ(back.mirrors.size(), 2u);
    // The address holds '&', '<' and '>', so it comes back equal only if what the writer escapes
    // is undone by the reader.
    EXPECT_EQ(back.mirrors[0].url, m.mirrors[0].url);
    EXPECT_EQ(back.mirrors[0].location, "cn");
    EXPECT_EQ(back.mirrors[1].priority, 2);
    ASSERT_EQ(back.entries.size(), 1u);
    EXPECT_EQ(back.entries[0].name, m.entries[0].name);
    EXPECT_EQ(back.entries[0].crc, m.entries[0].crc);
    EXPECT_EQ(back.entries[0].sha256, m.entries[0].sha256);
    EXPECT_EQ(back.entries[0].mode, 0644u);
    // The times are in the signed text as a reader of it sees them.
    const std::string xml = ManifestXml(m);
    EXPECT_NE(xml.find(" product=\"Orvane\""), std::string::npos) << xml;
    // Both attributes have to stand side by side in this order. 1801656000 - 1799064000 is 2592000
    // seconds, 30 days, which leads from 4 January to 3 February.
    EXPECT_NE(xml.find(" signed=\"2027-01-04T12:00:00Z\" expires=\"2027-02-03T12:00:00Z\""),
              std::string::npos)
        << xml;
}

// Manifests made before products and expiries were written still read (an
// installation's record may be one); the trust check refuses them as offers.
TEST(ManifestText, WithoutProductOrTimesStillReads)
{
    Manifest m = SampleManifest();
    // An empty product and a time of 0 mean "not given". The writer leaves the attributes out,
    // where a written 0 would be a date in 1970, and the reader gives the same empty values back
    // for what is absent.
    m.product.clear();
    m.signedAt = m.expiresAt = 0;
    const std::string xml = ManifestXml(m);
    EXPECT_EQ(xml.find("product="), std::string::npos);
    EXPECT_EQ(xml.find("expires="), std::string::npos);
    Manifest back;
    std::string err;
    ASSERT_TRUE(ParseManifest(xml, back, err)) << err;
    EXPECT_EQ(back.product, "");
    EXPECT_EQ(back.expiresAt, 0);
}

TEST(ManifestTimes, ReadAsWrittenAndNothingElse)
{
    // The rows reach from the first second after the start of 1970 to the last one of the year
    // 9999. 2000 can be divided by 400, so it has a 29 February.
    const struct {
        const char* text;
        int64_t seconds;
    } good[] = {
        {"1970-01-01T00:00:01Z", 1},
        {"2000-02-29T23:59:59Z", 951868799},
        {"2027-01-04T12:00:00Z", 1799064000},
        {"9999-12-31T23:59:59Z", 253402300799},
    };
    for (const auto& c : good) {
        int64_t seconds = 0;
        EXPECT_TRUE(ParseManifestTime(c.text, seconds)) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
        // Writing the seconds has to give the very text they were read from, so the two functions
        // undo each other.
        EXPECT_EQ(ManifestTimeText(c.seconds), c.text);
    }
    // Each text departs in one point from the accepted form, such as a missing 'Z', a space for
    // the 'T', an offset or an hour of 24. 1900 can be divided by 100 but not by 400, so it has no
    // 29 February. "+027" has the right length, and a number reader that allows a sign would take
    // it for 27.
    for (const char* bad :
         {"", "2027-01-04T12:00:00", "2027-01-04 12:00:00Z", "2027-01-04T12:00:00+00:00",
          "2027-1-04T12:00:00Z", "2027-13-01T00:00:00Z", "2027-02-29T00:00:00Z", "1900-02-29T00:00:00Z",
          "2027-01-04T24:00:00Z", "2027-01-04T12:60:00Z", "2027-01-04T12:00:60Z", "1969-12-31T23:59:59Z",
          "+027-01-04T12:00:00Z", "2027-01-04T12:00:00z"}) {
        int64_t seconds = 0;
        EXPECT_FALSE(ParseManifestTime(bad, seconds)) << bad;
    }
}

// One order for every version a manifest may carry: semantic versioning's,
// over any count of dotted numbers.
TEST(Versions, OneOrderWithPreReleasesBeforeTheirRelease)
{
    // Each row is older than the next; rows with equal versions share a group.
    const std::vector<std::vector<const char*>> ascending = {
        {"0.9"},
        {"1.0.0-0", "1.0-0"},
        {"1.0.0-2"},
        {"1.0.0-10"},
        {"1.0.0-alpha"},
        {"1.0.0-alpha.1"},
        {"1.0.0-alpha.beta"},
        {"1.0.0-beta"},
        {"1.0.0-beta.2"},
        {"1.0.0-beta.11"},
        {"1.0.0-rc.1"},
        {"1", "1.0", "1.0.0", "01.0.00"},
        {"1.0.3-hotfix"},
        {"1.0.3"},
        {"1.0.4-rc.1"},
        {"1.0.4"},
        {"1.0.10"},
        {"1.2"},
        {"1.10"},
        {"99999999999999999999999.0"},
    };
    // Compares every version with every other in both directions and with itself, so the order
    // must also hold when the sides are swapped. Numbers compare as numbers, which puts "-2"
    // before "-10" and 1.2 before 1.10; missing ones count as 0, so "1" equals "1.0.0"; a number
    // in a pre-release comes before a word. The last row has 23 digits, more than a 64-bit integer
    // holds, so it cannot be compared by converting it to one.
    for (size_t i = 0; i < ascending.size(); ++i)
        for (size_t j = 0; j < ascending.size(); ++j)
            for (const char* a : ascending[i])
                for (const char* b : ascending[j]) {
                    // Starts as the opposite of what is expected, so that a call which leaves it
                    // alone is noticed. The loop over bad versions below starts with true for the
                    // same reason.
                    bool ordered = false;
                    const int order = CompareVersions(a, b, &ordered);
                    EXPECT_TRUE(ordered) << a << " " << b;
                    EXPECT_EQ(order, i < j ? -1 : i > j ? 1 : 0) << a << " against " << b;
                }
    for (const char* bad : {"", "1.0.3b", "v1.0", "1..2", ".1", "1.", "1.0.4-", "1.0.4-rc..1",
                            "1.0.4+build.5", "1.0.4-rc_1", " 1.0", "1.0 ", "beta", "1.0.4-\xe6\xb5\x8b"}) {
        EXPECT_NE(VersionProblem(bad), "") << bad;
        bool ordered = true;
        // A version that cannot be ordered counts as older than a good one, and only the flag
        // tells this -1 from a real comparison. A caller that must know the difference has to look
        // at the flag.
        EXPECT_EQ(CompareVersions(bad, "1.0.4", &ordered), -1) << bad;
        EXPECT_FALSE(ordered) << bad;
    }
}

// A TAB, CR or LF in a name is what the signed text says, not a space: XML
// reads those raw in an attribute as spaces, and a raw CR in text as LF.
TEST(ManifestText, WhitespaceAndModeBitsReadBackAsWritten)
{
    Manifest m = SampleManifest();
    m.fileName = "Orvane\t1.zip";
    m.name = "Orvane\r\n\t1";
    m.version = "1.0.4-rc.1";
    m.variant = "a\tb\rc\nd";
    m.startProgram = "Start\rOrvane.exe";
    m.mirrors[0].url = "http://a.example/\r\nO.zip";
    m.mirrors[0].location = "c\tn";
    m.entries[0].name = "bin/a\tb\r\n.pak";
    // The leading 4 is the set-user-id bit, and the 1 in the folder's mode below is the sticky
    // bit. Both lie above the nine usual permission bits and have to survive as well.
    m.entries[0].mode = 04755;
    // The copy gets another name, since a path listed twice is refused. A folder's name ends in
    // '/' and its folder flag is set; the two have to agree with the mode that is written.
    StoredEntry folder = m.entries[0];
    folder.name = "bin/\t/";
    folder.folder = true;
    folder.mode = 01777;
    m.entries.push_back(folder);
    Manifest back;
    std::string err;
    // The values come back unchanged only if the writer puts these characters down as numeric
    // character references, which an XML reader does not turn into spaces or line feeds.
    const std::string xml = ManifestXml(m);
    ASSERT_TRUE(ParseManifest(xml, back, err)) << err;
    EXPECT_EQ(back.fileName, m.fileName);
    EXPECT_EQ(back.name, m.name);
    EXPECT_EQ(back.version, m.version);
    EXPECT_EQ(back.variant, m.variant);
    EXPECT_EQ(back.startProgram, m.startProgram);
    EXPECT_EQ(back.mirrors[0].url, m.mirrors[0].url);
    EXPECT_EQ(back.mirrors[0].location, m.mirrors[0].location);
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[0].name, m.entries[0].name);
    EXPECT_EQ(back.entries[0].mode, 04755u);
    EXPECT_EQ(back.entries[1].name, folder.name);
    EXPECT_EQ(back.entries[1].mode, 01777u);
    // The written mode is octal, the file type joined with the permission bits: 0100000 and 04755
    // give 104755 for the file, 040000 and 01777 give 41777 for the folder. The reader takes the
    // type off again, as the values compared above show.
    EXPECT_NE(xml.find("mode=\"104755\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("mode=\"41777\""), std::string::npos) << xml;
}

TEST(ManifestText, RefusesWhatCannotBeUsed)
{
    // The change goes through the writer, so the text is well-formed XML and just the changed
    // value is at fault.
    auto edited = [](const std::function<void(Manifest&)>& change) {
        Manifest m = SampleManifest();
        change(m);
        return ManifestXml(m);
    };
    // The sample's text with one attribute written otherwise than the writer does.
    auto replaced = [](const std::string& from, const std::string& to) {
        std::string xml = ManifestXml(SampleManifest());
        // Only the first match is replaced. If the writer's spelling changes and the text is no
        // longer found, this says so, where the row would otherwise run on the good sample.
        const size_t at = xml.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? xml : xml.replace(at, from.size(), to);
    };
    // Some values sit right at a limit. Three pieces of 4096 cover at most 12288 bytes, so a size
    // of 12289 is one too many. 65544 is 65536 + 8 and would pass for method 8 if cut to 16 bits.
    // Priorities end at 999999, so 1000000 is refused. In "100648" the 8 is not an octal digit,
    // and "644" lacks the file type.
    struct Case {
        const char* label;
        std::string xml;
        const char* reason;
    } cases[] = {
        {"not XML", "<metalink", "not well-formed"},
        {"another document", "<feed xmlns=\"urn:ietf:params:xml:ns:metalink\"/>", "not a Metalink 4"},
        {"a piece missing", edited([](Manifest& m) { m.pieces.pop_back(); }), "do not cover"},
        {"a piece too many", edited([](Manifest& m) { m.pieces.push_back(std::string(64, '4')); }),
         "do not cover"},
        {"size larger than the pieces", edited([](Manifest& m) { m.size = 12289; }), "do not cover"},
        {"piece hash not hex", edited([](Manifest& m) { m.pieces[1] = std::string(64, 'g'); }),
         "not a SHA-256"},
        {"file name with a folder", edited([](Manifest& m) { m.fileName = "../x.zip"; }),
         "no usable archive"},
        {"file name hidden", edited([](Manifest& m) { m.fileName = ".zip"; }), "no usable archive"},
        {"md5 too short", replaced("md5=\"" + std::string(32, 'b'), "md5=\"" + std::string(31, 'b')), "md5"},
        {"md5 upper-case", replaced("md5=\"" + std::string(32, 'b'), "md5=\"" + std::string(32, 'B')), "md5"},
        {"md5 not hex", replaced("md5=\"" + std::string(32, 'b'), "md5=\"" + std::string(32, 'x')), "md5"},
        {"md5 escaping the attribute", replaced("md5=\"" + std::string(32, 'b'), "md5=\"&quot;"), "md5"},
        {"unpacked size missing", replaced(" unpacked-size=\"8192\"", ""), "unpacked-size"},
        {"unpacked size negative", replaced("unpacked-size=\"8192\"", "unpacked-size=\"-1\""),
         "unpacked-size"},
        {"unpacked size with a unit", replaced("unpacked-size=\"8192\"", "unpacked-size=\"8k\""),
         "unpacked-size"},
        {"priority zero", replaced("priority=\"2\"", "priority=\"0\""), "priority"},
        {"priority past 999999", replaced("priority=\"2\"", "priority=\"1000000\""), "priority"},
        {"priority negative", replaced("priority=\"2\"", "priority=\"-2\""), "priority"},
        {"priority with more", replaced("priority=\"2\"", "priority=\"2x\""), "priority"},
        {"priority empty", replaced("priority=\"2\"", "priority=\"\""), "priority"},
        {"method of another compressor", replaced("method=\"8\"", "method=\"12\""), "method 8"},
        {"method 8 past 16 bits", replaced("method=\"8\"", "method=\"65544\""), "method 8"},
        {"method missing", replaced(" method=\"8\"", ""), "incomplete"},
        {"mode missing", replaced(" mode=\"100644\"", ""), "mode"},
        {"mode of a folder on a file", replaced("mode=\"100644\"", "mode=\"40644\""), "mode"},
        {"mode of no type", replaced("mode=\"100644\"", "mode=\"644\""), "mode"},
        {"mode not octal", replaced("mode=\"100644\"", "mode=\"100648\""), "mode"},
        {"mode with more", replaced("mode=\"100644\"", "mode=\"100644 \""), "mode"},
        {"version that cannot be ordered", edited([](Manifest& m) { m.version = "1.0.3b"; }),
         "version cannot be ordered"},
        {"version of spaces", edited([](Manifest& m) { m.version = "  "; }), "version cannot be ordered"},
        {"version missing", edited([](Manifest& m) { m.version.clear(); }), "version cannot be ordered"},
        {"expiry not a UTC time", replaced("expires=\"2027-02-03T12:00:00Z\"", "expires=\"1801656000\""),
         "expires"},
        {"signing time with an offset",
         replaced("signed=\"2027-01-04T12:00:00Z\"", "signed=\"2027-01-04T12:00:00+08:00\""), "signed"},
        {"mode of a file on a folder", edited([](Manifest& m) {
             // The '/' at the end makes the path a folder, while the cleared flag makes the writer
             // give it the mode of a file.
             m.entries[0].name = "bin/";
             m.entries[0].folder = false;
         }),
         "mode"},
        {"an entry twice", edited([](Manifest& m) { m.entries.push_back(m.entries[0]); }),
         "lists the path \"bin/\"a\"&b.pak\" twice"},
        {"a folder where a file is", edited([](Manifest& m) {
             // A file and a folder cannot share one place on disk, so a path with '/' added counts
             // as the same path, although the two strings differ.
             StoredEntry folder = m.entries[0];
             folder.name += "/";
             folder.folder = true;
             folder.mode = 0755;
             m.entries.push_back(folder);
         }),
         "twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Manifest m;
        std::string err;
        EXPECT_FALSE(ParseManifest(c.xml, m, err));
        // Looking for the reason makes sure that a row is refused for its own fault and not for
        // some other one.
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
    // Names that differ only in case are two paths: pack no longer makes
    // them, and a manifest made before still reads.
    Manifest m = SampleManifest(), back;
    m.entries.push_back(m.entries[0]);
    m.entries[1].name = "BIN/\"a\"&b.pak";
    std::string err;
    EXPECT_TRUE(ParseManifest(ManifestXml(m), back, err)) << err;
}

// The matcher as it was first written: each star tries every way it could
// end, one after the other. Right, but exponential in the number of stars;
// small cases only.
bool TryEveryWay(const char* p, const char* n)
{
    // Letters and '?' move through pattern and name in step. A star hands the rest of the pattern
    // to a call of its own for each place it could end, so the loop does not go on past it.
    for (; *p; ++p, ++n) {
        // Two stars have to be looked for before one, or the pair would be read as two single
        // stars, which stop at '/'. The end of the name is tried as well before giving up, so "**"
        // can match everything that is left, or nothing.
        if (p[0] == '*' && p[1] == '*') {
            for (const char* at = n;; ++at) {
                if (TryEveryWay(p + 2, at))
                    return true;
                if (!*at)
                    return false;
            }
        }
        if (*p == '*') {
            for (const char* at = n;; ++at) {
                if (TryEveryWay(p + 1, at))
                    return true;
                if (!*at || *at == '/')
                    return false;
            }
        }
        // The name's end is checked first, so that '?' cannot match the closing NUL. '?' takes any
        // one character except '/'.
        if (!*n || (*p == '?' ? *n == '/' : *p != *n))
            return false;
    }
    // The pattern is used up here, so it matches only if the name is used up too.
    return !*n;
}

// Every word up to `length` over `alphabet`.
std::vector<std::string> Words(const std::string& alphabet, size_t length)
{
    std::vector<std::string> words = {""};
    // The list grows while it is read: each word adds its longer forms at the end, so shorter
    // words come first. It goes by index because push_back can move the elements and would make
    // iterators invalid.
    for (size_t from = 0; from < words.size(); from++)
        if (words[from].size() < length)
            for (char c : alphabet)
                words.push_back(words[from] + c);
    return words;
}

TEST(PlayerFilePattern, MatchesAsTryingEveryWayDoes)
{
    // Three letters up to length 5 give 364 names, and four signs up to length 6 give 5461
    // patterns, close to two million pairs. The 'b' occurs in names only, so nothing but a star or
    // '?' can match it.
    const std::vector<std::string> names = Words("ab/", 5);
    size_t matches = 0;
    for (const std::string& pattern : Words("a/*?", 6)) {
        for (const std::string& name : names) {
            const bool expected = TryEveryWay(pattern.c_str(), name.c_str());
            // ASSERT ends the test at the first difference, which is one of the shortest patterns;
            // EXPECT could print a very long list.
            ASSERT_EQ(MatchesPlayerFilePattern(pattern, name), expected) << pattern << " " << name;
            matches += expected;
        }
    }
    EXPECT_GT(matches, 10000u);  // the table is not all refusals
}

// Stars that each could end anywhere: a name that almost matches is refused
// after one pass, not after trying every way.
TEST(PlayerFilePattern, ManyStarsAreOnePass)
{
    // Sixty times "*a" against 4000 times 'a': the stars can share out the letters in a vast
    // number of ways. With a 'b' at the end none of them fits, so a matcher that tries them all
    // would not finish in any useful time.
    std::string pattern;
    for (int i = 0; i < 60; i++)
        pattern += "*a";
    const std::string name(4000, 'a');
    EXPECT_FALSE(MatchesPlayerFilePattern(pattern + "b", name));
    EXPECT_TRUE(MatchesPlayerFilePattern(pattern, name));
    // The '/' in the middle can be crossed by "**" only, so these two lines put the double star to
    // the same test. The name has no 'b', so the first pattern fails at its very end, and the
    // second one differs just by that letter.
    EXPECT_FALSE(MatchesPlayerFilePattern("**a**a**a**a**a**a**a**a**a**a**a**ab", name + "/" + name));
    EXPECT_TRUE(MatchesPlayerFilePattern("**a**a**a**a**a**a**a**a**a**a**a**a", name + "/" + name));
}

}  // namespace
