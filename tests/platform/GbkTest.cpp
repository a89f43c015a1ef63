/*
 * Checks the conversion between GBK and UTF-8 in both directions, above all what becomes of input
 * that cannot be converted. Decoding puts U+FFFD in place of an invalid unit, while encoding puts
 * a question mark. The last test runs both directions in several threads at once, so the
 * converters must not disturb each other through shared state.
 */
#include "Gbk.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

struct GbkCase {
    const char* name;
    std::string gbk;
    std::string utf8;
};

}  // namespace

TEST(Gbk, DecodesValidAndReplacesEachInvalidUnitOnce)
{
    // A lead byte with an impossible trail byte is replaced alone and the next byte is decoded
    // afresh: D6 0A gives U+FFFD and a newline. A well-formed but unassigned pair, A2 A0, gives
    // one U+FFFD for both bytes. The literal before "0" is split because a hex escape would take
    // in the digit.
    const std::vector<GbkCase> cases = {
        {"ascii", "abc=1\r\n", "abc=1\r\n"},
        {"chinese", "\xD6\xD0\xCE\xC4", "中文"},
        {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"trail 0x5B [", "\x81\x5B", "乕"},
        {"trail 0x5D ]", "\x81\x5D", "乚"},
        {"euro", "\x80", "\xE2\x82\xAC"},
        {"truncated at end", "a\xD6", "a" + kFFFD},
        {"lead before newline", "\xD6\n", kFFFD + "\n"},
        {"lead before digit, then a pair",
         "\xD6"
         "0\xD6\xD0",
         kFFFD + "0中"},
        {"0xFF",
         "\xFF"
         "x",
         kFFFD + "x"},
        {"trail 0x7F invalid", "\x81\x7F", kFFFD + "\x7F"},
        {"unassigned pair", "\xA2\xA0", kFFFD},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.name;
}

TEST(Gbk, RoundTripsAndMarksUnencodable)
{
    EXPECT_EQ(Utf8ToGbk("请选择安装目录"), "\xC7\xEB\xD1\xA1\xD4\xF1\xB0\xB2\xD7\xB0\xC4\xBF\xC2\xBC");
    EXPECT_EQ(GbkToUtf8(Utf8ToGbk("版本 = 1.0 ")), "版本 = 1.0 ");
    EXPECT_EQ(Utf8ToGbk("\xF0\x9F\x98\x80"), "?");  // emoji: not in GBK
    EXPECT_EQ(Utf8ToGbk("a\xC3"), "a?");            // truncated UTF-8
    EXPECT_EQ(Utf8ToGbk("€"), "\x80");
}

TEST(Gbk, ConvertsFromManyThreadsAtOnce)
{
    std::vector<std::thread> threads;
    // Not vector<bool>: its packed bits share memory, so threads writing neighbouring elements
    // would race. Each int is a separate object.
    std::vector<int> ok(8, 0);
    for (int n = 0; n < 8; ++n) {
        threads.emplace_back([n, &ok] {
            bool good = true;
            for (int k = 0; k < 2000; ++k)
                good = good && GbkToUtf8("\xD6\xD0\xCE\xC4") == "中文" && Utf8ToGbk("中") == "\xD6\xD0";
            ok[n] = good;
        });
    }
    // The results may be read only after the joins, which order the threads' writes before the
    // checks.
    for (auto& t : threads)
        t.join();
    for (int n = 0; n < 8; ++n)
        EXPECT_TRUE(ok[n]) << n;
}
