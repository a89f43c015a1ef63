// Our signature reader against the minisign tool itself: for each signature
// file of a table (changed lines, line ends, limits, stray bytes) it accepts
// exactly when `minisign -V` does, and hands out the trusted comment minisign
// prints.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files.h"
#include "MinisignSign.h"
#include "MinisignVerify.h"
#include "Process.h"
#include "TempDir.h"

namespace {

// Cuts at LF and leaves a CR as part of its line. Text after the last LF is dropped, so "a", LF,
// "b" gives only "a"; a caller that indexes the result needs text that ends in LF.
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

// Puts the line end after the last line too, so joining the split lines of a text that ends in LF
// gives the same text back.
std::string JoinLines(const std::vector<std::string>& lines, const std::string& end = "\n")
{
    std::string text;
    for (const std::string& l : lines)
        text += l + end;
    return text;
}

std::string B64(const std::vector<unsigned char>& bin)
{
    // The encoded length counts the NUL that sodium_bin2base64 writes, so the string is cut back
    // to the text before it. 74 bytes give 100 characters, 64 bytes give 88.
    std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bin.data(), bin.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Holds one fresh key pair and one data text for both readers: minisign gets them as files in dir,
// VerifySignature gets the same values from memory. Only the signature differs from case to case.
class AgainstMinisign : public ::testing::Test
{
protected:
    // Without ORVANE_MINISIGN the skip returns from here, so no key is made and the test body does
    // not run. Data and public key are written once; MinisignAccepts adds the signature file for
    // its case.
    void SetUp() override
    {
#ifndef ORVANE_MINISIGN
        GTEST_SKIP() << "minisign is not installed (scripts/debian-packages.txt names it)";
#endif
        ASSERT_TRUE(InitCrypto());
        ASSERT_TRUE(GenerateKeyPair(pub, sec));
        WriteFile(dir / "key.pub", PublicKeyText(pub));
        WriteFile(dir / "data", data);
    }

    std::string Sign(const std::string& comment) const
    {
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that gives back a string.
        std::string text, err;
        EXPECT_TRUE(SignData(data, sec, comment, text, err)) << err;
        return text;
    }

    // minisign's verdict and the trusted comment it prints (-Q) when it accepts.
    bool MinisignAccepts(const std::string& signature, std::string& trusted) const
    {
#ifdef ORVANE_MINISIGN
        // Each call uses the same signature file and the same output file, so two calls must not
        // run at once.
        WriteFile(dir / "data.minisig", signature);
        const pid_t pid = SpawnWithOutput({ORVANE_MINISIGN, "-V", "-Q", "-p", dir / "key.pub", "-m",
                                           dir / "data", "-x", dir / "data.minisig"},
                                          dir / "out");
        // The output is complete only when the process has ended, so the wait comes before the
        // read. Exit code 0 alone means accepted; the printed text has no part in the verdict.
        const bool accepted = WaitExit(pid) == 0;
        trusted = ReadFile(dir / "out");
        // The LF that ends the printed line is not part of the comment. Just one is removed, so a
        // further stray byte would still show as a difference.
        if (!trusted.empty() && trusted.back() == '\n')
            trusted.pop_back();
        return accepted;
#else
        (void)signature;
        (void)trusted;
        return false;
#endif
    }

    TempDir dir;
    const std::string data = "<metalink>\n" + std::string(5000, 'x') + "\n</metalink>\n";
    PublicKey pub;
    SecretKey sec;
};

TEST_F(AgainstMinisign, EachSignatureFileIsAcceptedExactlyWhenMinisignAcceptsIt)
{
    const std::string comment =
        "timestamp:1700000000\tfile:Full.meta4\tname:OrvaneFull\tversion:1.0.3\thashed";
    // A signature whose base64 lines hold a '/', so that a byte read as '/'
    // would still give the signed bytes.
    std::string signature;
    // The counter changes the trusted comment, which the global signature covers, so each turn
    // gives another fourth line. The test for an empty text comes first, because that has no
    // fourth line to index.
    for (int i = 0; signature.empty() || SplitLines(signature)[3].find('/') == std::string::npos; i++)
        signature = Sign(comment + "\tn:" + std::to_string(i));
    const std::vector<std::string> lines = SplitLines(signature);
    const size_t slash = lines[3].find('/');

    // The helpers that change a line work on a copy, so the change of one case does not carry over
    // into the next.
    auto withLine = [&](size_t index, const std::string& line) {
        std::vector<std::string> l = lines;
        l[index] = line;
        return JoinLines(l);
    };
    auto without = [&](size_t index) {
        std::vector<std::string> l = lines;
        l.erase(l.begin() + static_cast<long>(index));
        return JoinLines(l);
    };
    auto inserted = [&](size_t index, const std::string& line) {
        std::vector<std::string> l = lines;
        l.insert(l.begin() + static_cast<long>(index), line);
        return JoinLines(l);
    };
    // An 'A' becomes 'B' and anything else becomes 'A', so the byte differs whatever it was and a
    // base64 line stays base64. Position 30 of the trusted comment line lies past the 17 bytes of
    // its prefix and hits a digit of the timestamp.
    auto flipped = [&](size_t index, size_t at) {
        std::string line = lines[index];
        line[at] = line[at] == 'A' ? 'B' : 'A';
        return withLine(index, line);
    };
    // '/' is 0x2F and stands for 63 in base64. 0xAF is that byte with its top bit set, so a
    // decoder that drops the bit, or takes an unknown byte for 63, would rebuild the right
    // signature.
    auto highByteForSlash = [&](char c) {
        std::string line = lines[3];
        line[slash] = c;
        return withLine(3, line);
    };
    // The untrusted comment line of `total` bytes before its line end.
    auto untrustedOf = [&](size_t total, const std::string& end) {
        // The prefix takes 19 bytes, so a total of 1022 gets 1003 times 'u'. The line end comes on
        // top: 1021 with CR LF and 1022 with LF both make 1023 bytes, 1022 with CR LF and 1023
        // with LF both make 1024.
        std::vector<std::string> l = lines;
        l[0] = "untrusted comment: ";
        l[0] += std::string(total - l[0].size(), 'u');
        return JoinLines(l, end);
    };
    // A trusted comment line of `total` bytes before its LF, signed as it is
    // (by hand: SignData makes none that minisign cannot read).
    auto trustedOf = [&](size_t total) {
        // The prefix takes 17 bytes, so a line of 8190 bytes holds a comment of 8173, and one of
        // 8191 a comment of 8174.
        const std::string longComment(total - std::strlen("trusted comment: "), 't');
        std::vector<unsigned char> global(64), msg(64 + longComment.size());
        std::vector<unsigned char> blob(74);
        size_t n = 0;
        sodium_base642bin(blob.data(), blob.size(), lines[1].data(), lines[1].size(), nullptr, &n, nullptr,
                          sodium_base64_VARIANT_ORIGINAL);
        // The decoded signature line is 2 bytes of algorithm, 8 of key id and 64 of signature. The
        // global signature covers those 64 bytes and then the comment without its prefix, so each
        // comment needs its own.
        std::memcpy(msg.data(), blob.data() + 10, 64);
        std::memcpy(msg.data() + 64, longComment.data(), longComment.size());
        crypto_sign_detached(global.data(), nullptr, msg.data(), msg.size(), sec.sk.data());
        return JoinLines({lines[0], lines[1], "trusted comment: " + longComment, B64(global)});
    };
    // The signature with its last byte's unused base64 bits set ("...A=" is "...B=").
    std::string loose = lines[1];
    // 74 bytes leave two over after the groups of three, so the character before the '=' carries
    // four bits of data and two zero bits. Its value is a multiple of 4, and adding 1 sets the
    // lowest unused bit without leaving the alphabet: 'Y' becomes 'Z', '8' becomes '9'.
    loose[loose.size() - 2] = static_cast<char>(loose[loose.size() - 2] + 1);
    std::vector<unsigned char> legacyBlob(74), legacyGlobal(64);
    // The letters "Ed" mark the legacy form, whose signature covers the data itself and not its
    // hash. The global signature is built as for the other form.
    std::memcpy(legacyBlob.data(), "Ed", 2);
    std::memcpy(legacyBlob.data() + 2, sec.keyId.data(), 8);
    crypto_sign_detached(legacyBlob.data() + 10, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), sec.sk.data());
    std::vector<unsigned char> globalMsg(legacyBlob.begin() + 10, legacyBlob.end());
    globalMsg.insert(globalMsg.end(), comment.begin(), comment.end());
    crypto_sign_detached(legacyGlobal.data(), nullptr, globalMsg.data(), globalMsg.size(), sec.sk.data());
    // The global signature here covers just "abc". With a CR and "junk" behind it, a reader that
    // ends the comment at the CR finds the signature good, and one that takes the whole line does
    // not.
    const std::vector<std::string> signedShort = SplitLines(Sign("abc"));
    // The blob has the proper 74 bytes, so its length is no reason to refuse it.
    std::vector<unsigned char> unknownAlg(74, 0);
    std::memcpy(unknownAlg.data(), "EX", 2);

    // The rows carry no expected verdict: what minisign answers is the expectation, so a new row
    // needs only a label and a text.
    const struct {
        const char* label;
        std::string signature;
    } cases[] = {
        {"as signed", signature},
        {"CR LF line ends", JoinLines(lines, "\r\n")},
        {"lone CR line ends", JoinLines(lines, "\r")},
        {"lines after the global signature", signature + "more\n\n"},
        {"no LF after the global signature", signature.substr(0, signature.size() - 1)},
        {"empty", ""},
        {"untrusted comment changed", flipped(0, 25)},
        {"signature changed", flipped(1, 50)},
        {"trusted comment changed", flipped(2, 30)},
        {"global signature changed", flipped(3, 10)},
        {"no untrusted comment", without(0)},
        {"no signature line", without(1)},
        {"no trusted comment", without(2)},
        {"no global signature", without(3)},
        {"empty line first", inserted(0, "")},
        {"empty line second", inserted(1, "")},
        {"empty line third", inserted(2, "")},
        {"empty line fourth", inserted(3, "")},
        {"untrusted comment without its prefix", withLine(0, "signature from minisign secret key")},
        {"trusted comment without its prefix", withLine(2, comment)},
        {"space after the untrusted comment", withLine(0, lines[0] + " ")},
        {"space after the signature", withLine(1, lines[1] + " ")},
        {"space before the signature", withLine(1, " " + lines[1])},
        {"space after the trusted comment", withLine(2, lines[2] + " ")},
        {"space after the global signature", withLine(3, lines[3] + " ")},
        {"signature without its padding", withLine(1, lines[1].substr(0, lines[1].size() - 1))},
        {"signature's unused bits set", withLine(1, loose)},
        {"byte 0x80 for a '/'", highByteForSlash('\x80')},
        {"byte 0xAF for a '/'", highByteForSlash('\xAF')},
        {"byte 0xFF for a '/'", highByteForSlash('\xFF')},
        {"NUL in the untrusted comment", withLine(0, lines[0] + std::string(1, '\0') + "x")},
        {"CR in the untrusted comment", withLine(0, lines[0] + "\rx")},
        {"NUL in the trusted comment", withLine(2, lines[2] + std::string(1, '\0') + "x")},
        {"NUL after the global signature", withLine(3, lines[3] + std::string(1, '\0'))},
        {"CR and more after the global signature", withLine(3, lines[3] + "\rmore")},
        {"bytes after the global signature", withLine(3, lines[3] + "AA")},
        {"trusted comment cut at a CR",
         JoinLines({signedShort[0], signedShort[1], signedShort[2] + "\rjunk", signedShort[3]})},
        {"untrusted comment line of 1021 bytes, CR LF", untrustedOf(1021, "\r\n")},
        {"untrusted comment line of 1022 bytes", untrustedOf(1022, "\n")},
        {"untrusted comment line of 1022 bytes, CR LF", untrustedOf(1022, "\r\n")},
        {"untrusted comment line of 1023 bytes", untrustedOf(1023, "\n")},
        {"untrusted comment line of 5000 bytes", untrustedOf(5000, "\n")},
        {"trusted comment line of 8190 bytes", trustedOf(8190)},
        {"trusted comment line of 8191 bytes", trustedOf(8191)},
        {"legacy signature of the data itself",
         JoinLines({"untrusted comment: legacy", B64(legacyBlob), "trusted comment: " + comment,
                    B64(legacyGlobal)})},
        {"unknown algorithm", withLine(1, B64(unknownAlg))},
        {"key file instead of a signature", PublicKeyText(pub)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string theirComment, ourComment, err;
        const bool theirs = MinisignAccepts(c.signature, theirComment);
        const bool ours = VerifySignature(data, c.signature, pub, ourComment, err);
        EXPECT_EQ(ours, theirs) << (theirs ? "minisign accepts, we say: " + err : "minisign refuses");
        // Comments are compared only when both accept, as on a refusal there is no trusted comment
        // to compare.
        if (ours && theirs) {
            EXPECT_EQ(ourComment, theirComment);
        }
    }
}

}  // namespace
