/*
 * Checks the table of player texts and the choice of language without opening a window. Two tests
 * walk the ids in kAllTextIds and look at the Chinese and the English words of each; the others
 * run small tables of cases through the mark filler and the locale reader. The chosen language is
 * shared by the whole process: PlayerText without a language follows it, so the test that switches
 * to English switches back before it ends.
 */
#include "PlayerText.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// Every row has its Chinese words and a unique name; a row's marks are
// numbered from {1} without gaps, in both columns alike, so a fill never
// lands in one language and not the other.
TEST(PlayerText, EveryRowIsCompleteAndItsMarksAgree)
{
    std::set<std::string> names;
    for (TextId id : kAllTextIds) {
        SCOPED_TRACE(TextName(id));
        EXPECT_TRUE(names.insert(TextName(id)).second);
        EXPECT_STRNE(PlayerText(id), "");
        // Counts up from {1} and stops at the first number not found: "{1} of {2}" gives 2, a text
        // with {2} alone gives 0.
        const auto marks = [](const std::string& text) {
            int highest = 0;
            for (int n = 1; n <= 9; ++n) {
                if (text.find("{" + std::to_string(n) + "}") != std::string::npos)
                    highest = n;
                else
                    break;
            }
            return highest;
        };
        const std::string english = PlayerTextIn(id, Language::English);
        EXPECT_EQ(marks(PlayerText(id)), marks(english));
    }
}

// An English column left empty falls back to the Chinese, and Chinese words
// or full-width punctuation there would reach an English player: every row's
// English holds none (U+3000..U+9FFF, U+FF00..U+FFEF).
TEST(PlayerText, EveryRowHasEnglishWithoutChinese)
{
    for (TextId id : kAllTextIds) {
        const std::string english = PlayerTextIn(id, Language::English);
        // The characters looked for take three bytes in UTF-8, so the last lead byte of interest
        // sits three bytes before the end. The sum i + 2 keeps the unsigned size from wrapping
        // when a text is shorter than that.
        for (size_t i = 0; i + 2 < english.size(); ++i) {
            const auto lead = static_cast<unsigned char>(english[i]);
            const auto next = static_cast<unsigned char>(english[i + 1]);
            // U+3000 starts with the byte E3 and U+9FFF with E9. U+FF00 is EF BC 80 and U+FFEF is
            // EF BF AF, so after EF the second byte decides. Continuation bytes lie in 80..BF and
            // cannot be mistaken for a lead byte.
            const bool cjk = (lead >= 0xE3 && lead <= 0xE9) || (lead == 0xEF && next >= 0xBC && next <= 0xBF);
            EXPECT_FALSE(cjk) << TextName(id) << ": " << english;
            if (cjk)
                break;
        }
    }
}

TEST(PlayerText, MarksAreFilledInOrder)
{
    struct Case {
        const char* text;
        std::initializer_list<std::string_view> fills;
        const char* expected;
    };
    const Case cases[] = {
        {"服务器繁忙，{1}秒后继续", {"30"}, "服务器繁忙，30秒后继续"},
        {"{2} before {1}", {"a", "b"}, "b before a"},
        {"a missing fill: [{2}]", {"x"}, "a missing fill: []"},
        {"a fill is not read for marks: {1}", {"{1}"}, "a fill is not read for marks: {1}"},
        {"no mark: {0} {x} {", {"y"}, "no mark: {0} {x} {"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FillTextMarks(c.text, c.fills), c.expected) << c.text;
    EXPECT_STREQ(PlayerTextIn(TextId::NewerVersionInstalled, Language::English),
                 "a newer version is installed in this folder; nothing was changed");
}

// In these cases a locale starting with zh gives Chinese, whatever its region or encoding; the
// others, no variable at all included, give English.
TEST(PlayerLanguage, TheLocalesVariablesDecideInSetlocalesOrder)
{
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        Language expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, "zh_CN.UTF-8", Language::Chinese},
        {nullptr, nullptr, "zh_TW.Big5", Language::Chinese},
        {nullptr, nullptr, "zh", Language::Chinese},
        {nullptr, nullptr, "en_GB.UTF-8", Language::English},
        {nullptr, nullptr, "de_DE.UTF-8", Language::English},
        {nullptr, nullptr, "C", Language::English},
        {nullptr, nullptr, "POSIX", Language::English},
        {nullptr, nullptr, "C.UTF-8", Language::English},
        {nullptr, nullptr, nullptr, Language::English},
        // LC_ALL over LC_MESSAGES over LANG; an empty variable is not set.
        {"en_US.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", Language::English},
        {"", "zh_CN.UTF-8", "en_US.UTF-8", Language::Chinese},
        {"", "", "zh_CN.UTF-8", Language::Chinese},
        {"C", nullptr, "zh_CN.UTF-8", Language::English},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageOfLocale(c.lcAll, c.lcMessages, c.lang), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
}

TEST(PlayerLanguage, TheChoiceDecidesEveryTextUntilChosenAgain)
{
    // Starts as Chinese, so the first call has to write English for the check after it to hold.
    Language named = Language::Chinese;
    EXPECT_TRUE(LanguageFromName("en", &named));
    EXPECT_EQ(named, Language::English);
    EXPECT_TRUE(LanguageFromName("zh", &named));
    EXPECT_EQ(named, Language::Chinese);
    for (const char* wrong : {"", "EN", "zh_CN", "english", "de"})
        EXPECT_FALSE(LanguageFromName(wrong, &named)) << wrong;

    EXPECT_EQ(PlayerLanguage(), Language::Chinese) << "nothing chosen yet";
    ChoosePlayerLanguage(Language::English);
    EXPECT_STREQ(PlayerText(TextId::DownloadPaused), PlayerTextIn(TextId::DownloadPaused, Language::English));
    EXPECT_EQ(PlayerText(TextId::NeedSpace, {"5MB"}), "Needed: 5MB");
    ChoosePlayerLanguage(Language::Chinese);
    EXPECT_STREQ(PlayerText(TextId::DownloadPaused), "暂停中");
}
