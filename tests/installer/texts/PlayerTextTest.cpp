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
