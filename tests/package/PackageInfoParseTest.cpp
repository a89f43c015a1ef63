/*
 * Checks how a GBK reply of [section] headers and key=value lines becomes records, and how records
 * become package variants. ParsePackageInfo fills a PackageInfoSet, in which names keeps the order
 * of the reply and records finds a section by its name; GetPackageValue reads single values from a
 * record. ReadPackageVariants turns the same set into typed variants, and IsUsableVariant judges
 * them one at a time. Expected texts are UTF-8, so the tables check the decoding together with the
 * splitting. Parsing adds to what a set already holds, so a test of one reply alone needs a new
 * set.
 */
#include "PackageInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Gbk.h"

namespace {

using Record = std::map<std::string, std::string>;
using Expected = std::vector<std::pair<std::string, Record>>;

// The expected sections form a vector, so their order counts; the keys of a section form a map, so
// theirs does not.
struct ParseCase {
    const char* name;
    std::string reply;  // GBK bytes
    Expected expected;  // UTF-8
};

// Turns the UTF-8 of this source into the bytes a reply carries. Rows about broken or awkward byte
// pairs write those bytes as escapes instead.
std::string G(const char* utf8)
{
    return Utf8ToGbk(utf8);
}

// Follows names and looks each one up in records, which gives the sections in reply order. Unequal
// sizes betray a record that names does not list, or a name listed twice.
Expected Parse(const std::string& reply)
{
    PackageInfoSet set;
    EXPECT_TRUE(ParsePackageInfo(set, reply.c_str()));
    Expected out;
    EXPECT_EQ(set.names.size(), set.records.size());
    for (const auto& name : set.names) {
        auto it = set.records.find(name);
        EXPECT_NE(it, set.records.end()) << name;
        // EXPECT_NE reports a missing record but carries on, so the end iterator still has to be
        // kept from being dereferenced.
        if (it != set.records.end())
            out.emplace_back(name, *it->second);
    }
    return out;
}

// U+FFFD in UTF-8, three bytes long: what bytes that are no GBK character turn into.
const std::string kFFFD = "\xEF\xBF\xBD";

}  // namespace

TEST(ParsePackageInfo, TableOfReplies)
{
    // A key runs up to '=' and loses line feeds on the way, so "noise", LF, "k=1" gives the key
    // "noisek"; a value ends at the line feed. The second byte of a GBK character can equal an
    // ASCII sign: 0x81 0x5B is one character, though 0x5B alone is '['. The byte after a lead byte
    // goes with it even if the pair is invalid: in k, 0x81, "=1=2" the key ends at the second '=',
    // and after 0xD6 the '[' opens no section.
    const std::vector<ParseCase> cases = {
        {"empty", "", {}},
        {"no bracket", "<html><body>404 Not Found</body></html>", {}},
        {"one section", "[A]\nVersion=1\n", {{"A", {{"Version", "1"}}}}},
        {"crlf line ends", "[A]\r\nVersion=1\r\n", {{"A", {{"Version", "1"}}}}},
        {"last value without line feed", "[A]\nVersion=1", {{"A", {{"Version", "1"}}}}},
        {"carriage return inside value removed", "[A]\nUrl=ht\rtp\n", {{"A", {{"Url", "http"}}}}},
        {"value keeps = [ ]", "[A]\nUrl=http://h/a?x=[1]&y=2\n", {{"A", {{"Url", "http://h/a?x=[1]&y=2"}}}}},
        {"trimmed at both ends, inner space kept",
         "  [ A b ]  tail\n \t Version \t=  1 2 \x0B\x0C\n",
         {{"A b", {{"Version", "1 2"}}}}},
        {"section twice: one record, place of first",
         "[A]\nk=1\nx=1\n[B]\nk=2\n[A]\nk=3\ny=4\n",
         {{"A", {{"k", "3"}, {"x", "1"}, {"y", "4"}}}, {"B", {{"k", "2"}}}}},
        {"key twice keeps last", "[A]\nk=1\nk=2\n", {{"A", {{"k", "2"}}}}},
        {"line without = starts the next key", "[A]\nnoise\nk=1\n", {{"A", {{"noisek", "1"}}}}},
        {"[ in key part opens a section", "[A]\nabc[B]\nk=1\n", {{"A", {}}, {"B", {{"k", "1"}}}}},
        {"text after ] ignored", "[A] x=1\nk=2\n", {{"A", {{"k", "2"}}}}},
        {"empty section name", "[]\nk=1\n", {{"", {{"k", "1"}}}}},
        {"section without keys", "[A]\n[B]\nk=1\n", {{"A", {}}, {"B", {{"k", "1"}}}}},
        {"header without line feed", "[A]", {{"A", {}}}},
        {"unterminated header dropped", "[A", {}},
        {"chinese names and values", G("[完整版]\n版本=1.0 正式\n"), {{"完整版", {{"版本", "1.0 正式"}}}}},
        {"second byte [ in section name", "[\x81[x]\nk=1\n", {{"乕x", {{"k", "1"}}}}},
        {"second byte ] in section name", "[\x81]x]\nk=1\n", {{"乚x", {{"k", "1"}}}}},
        {"second byte [ in key", "[A]\n\x81[=1\n", {{"A", {{"乕", "1"}}}}},
        {"second byte = in key", "[A]\nk\x81=1=2\n", {{"A", {{"k" + kFFFD + "=1", "2"}}}}},
        {"second byte line feed in value", "[A]\nk=\xD6\nz\n", {{"A", {{"k", kFFFD + "\nz"}}}}},
        {"lead byte before [ skipped in state 1", "\xD6[A]\nk=1\n", {}},
        {"truncated lead byte at end of value", "[A]\nk=1\xD6", {{"A", {{"k", "1" + kFFFD}}}}},
        {"invalid pair becomes one replacement", "[A]\nk=\xFF\x30x\n", {{"A", {{"k", kFFFD + "0x"}}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(c.reply), c.expected) << c.name;
}

TEST(ParsePackageInfo, NullTextChangesNothingAndParseAdds)
{
    // The second text names B before A, yet A keeps its place and only its value changes: the
    // order is that of first appearance over all the texts parsed into the set.
    PackageInfoSet set;
    EXPECT_TRUE(ParsePackageInfo(set, "[A]\nk=1\n"));
    EXPECT_FALSE(ParsePackageInfo(set, nullptr));
    ASSERT_EQ(set.names, std::vector<std::string>{"A"});
    EXPECT_TRUE(ParsePackageInfo(set, "[B]\n[A]\nk=2\n"));
    EXPECT_EQ(set.names, (std::vector<std::string>{"A", "B"}));
    EXPECT_STREQ(GetPackageValue(set.records["A"].get(), "k"), "2");

    // Both members have to be emptied together, or names would list sections that records no
    // longer has.
    ClearPackageInfo(set);
    EXPECT_TRUE(set.names.empty());
    EXPECT_TRUE(set.records.empty());
}

TEST(ParsePackageInfo, GetPackageValueOfAbsentOrNull)
{
    PackageInfoSet set;
    ParsePackageInfo(set, "[A]\nVersion=1\n");
    // The record belongs to the set, so this pointer is good only while the set lives and keeps
    // the section.
    const PackageInfo* record = set.records["A"].get();
    EXPECT_STREQ(GetPackageValue(record, "Version"), "1");
    EXPECT_STREQ(GetPackageValue(record, "version"), "");  // keys are case-sensitive
    // An absent key, a null key and a null record give an empty string and not null, so the result
    // can be compared without a check.
    EXPECT_STREQ(GetPackageValue(record, "Md5"), "");
    EXPECT_STREQ(GetPackageValue(record, nullptr), "");
    EXPECT_STREQ(GetPackageValue(nullptr, "Version"), "");
}

// Replies of every byte value, including a full-size reply that ends inside a two-byte
// character, parse without reading past the end.
TEST(ParsePackageInfo, ArbitraryBytesAndFullSizeReply)
{
    std::string all = "[S]\nk=";
    // Starts at 1, because a NUL would end the text. The line feed, 10, ends the value of k; the
    // bytes from 11 up to '=' form a second key and the rest, '[' included, its value, so one
    // section remains.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(Parse(all).size(), 1u);

    std::string big = "[A]\nUrl=";
    // With the lead byte added below and the closing NUL, the text takes exactly
    // kPackageReplyBufferSize bytes.
    big.resize(kPackageReplyBufferSize - 2, 'x');
    big += '\xD6';  // a lead byte as the last byte received
    PackageInfoSet set;
    ASSERT_TRUE(ParsePackageInfo(set, big.c_str()));
    std::string url = GetPackageValue(set.records["A"].get(), "Url");
    // "[A]", LF and "Url=" take 8 bytes; the rest of the filled part is the value. The lead byte
    // has no partner and becomes the three bytes of U+FFFD.
    EXPECT_EQ(url.size(), kPackageReplyBufferSize - 2 - 8 + kFFFD.size());
    EXPECT_EQ(url.substr(url.size() - 3), kFFFD);
}

// The variants the stages use: one per section in reply order, the figures read as the C
// library's atoi64 reads them, every key kept for what comes later.
TEST(ReadPackageVariants, TypedFieldsInReplyOrder)
{
    PackageInfoSet set;
    // Only the first section needs G, as ASCII is the same in GBK. Its NeedSpace, 3221225472, is
    // past the 2147483647 that a signed 32-bit number can hold.
    ASSERT_TRUE(ParsePackageInfo(set, (G("[标准版]\r\nVersion=1.0.2\r\nUrl=http://h/a.zip\r\nMd5=ab12\r\n"
                                         "Size=1048576\r\nNeedSpace=3221225472\r\nManifest=m.txt\r\n") +
                                       "[B]\nSize= 12MB\nNeedSpace=-1\n[C]\nVersion=9\n")
                                          .c_str()));
    const std::vector<PackageVariant> variants = ReadPackageVariants(set);
    ASSERT_EQ(variants.size(), 3u);

    const PackageVariant& first = variants[0];
    EXPECT_EQ(first.name, "标准版");
    EXPECT_EQ(first.version, "1.0.2");
    EXPECT_EQ(first.url, "http://h/a.zip");
    EXPECT_EQ(first.md5, "ab12");
    EXPECT_EQ(first.size, 1048576u);
    EXPECT_EQ(first.needSpace, 3221225472u);
    EXPECT_EQ(first.values.at("Manifest"), "m.txt");
    // The version comes first and the section name follows with nothing between them.
    EXPECT_EQ(first.ArchiveBaseName(), "1.0.2标准版");

    EXPECT_EQ(variants[1].size, 12u);                // digits up to the first other character
    EXPECT_EQ(variants[1].needSpace, ~uint64_t{0});  // a negative figure wraps around
    EXPECT_EQ(variants[2].size, 0u);                 // absent
    EXPECT_EQ(variants[2].url, "");
    EXPECT_TRUE(ReadPackageVariants(PackageInfoSet()).empty());
}

TEST(ReadPackageVariants, OnlyVariantsThatCanBeDownloadedAndCheckedAreKept)
{
    // The hash mixes upper and lower case, so both have to count as hexadecimal digits.
    const std::string ok = "Md5=9E107D9D372BB6826BD81D3542A419d6\nUrl=http://h/a.zip\nSize=10\n";
    // "Size=12MB" reads as 12 and a negative figure wraps to a huge number, as the test above
    // shows, yet both rows must be refused: a size that is not zero is not enough to make a
    // variant usable.
    struct Case {
        const char* what;
        std::string section;  // after the header line
        bool usable;
    } cases[] = {
        {"everything", ok, true},
        {"https address", "Md5=9e107d9d372bb6826bd81d3542a419d6\nUrl=HTTPS://h/a.zip\nSize=10\n", true},
        {"no Md5", "Url=http://h/a.zip\nSize=10\n", false},
        {"Md5 one digit short", "Md5=9e107d9d372bb6826bd81d3542a419d\nUrl=http://h/a.zip\nSize=10\n", false},
        {"Md5 not hexadecimal", "Md5=9e107d9d372bb6826bd81d3542a419dg\nUrl=http://h/a.zip\nSize=10\n", false},
        {"no Url", "Md5=9e107d9d372bb6826bd81d3542a419d6\nSize=10\n", false},
        {"Url without a scheme", "Md5=9e107d9d372bb6826bd81d3542a419d6\nUrl=h/a.zip\nSize=10\n", false},
        {"no Size", "Md5=9e107d9d372bb6826bd81d3542a419d6\nUrl=http://h/a.zip\n", false},
        {"Size 0", "Md5=9e107d9d372bb6826bd81d3542a419d6\nUrl=http://h/a.zip\nSize=0\n", false},
        {"Size negative", "Md5=9e107d9d372bb6826bd81d3542a419d6\nUrl=http://h/a.zip\nSize=-5\n", false},
        {"Size not a number", "Md5=9e107d9d372bb6826bd81d3542a419d6\nUrl=http://h/a.zip\nSize=12MB\n", false},
        {"garbage", "\xEF\xBF\xBD=\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackageInfoSet set;
        ASSERT_TRUE(ParsePackageInfo(set, ("[X]\n" + c.section).c_str()));
        const std::vector<PackageVariant> variants = ReadPackageVariants(set);
        // A section that cannot be used still gives a variant; the decision is left to
        // IsUsableVariant.
        ASSERT_EQ(variants.size(), 1u);
        EXPECT_EQ(IsUsableVariant(variants[0]), c.usable);
    }
}
