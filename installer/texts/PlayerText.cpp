#include "PlayerText.h"

#include <cstddef>

namespace {

struct TextRow {
    const char* name;
    const char* chinese;
    const char* english;
};

constexpr TextRow kRows[] = {
#define ORVANE_TEXT(name, chinese, english) {#name, chinese, english},
#include "PlayerTexts.def"
#undef ORVANE_TEXT
};

const TextRow& RowOf(TextId id)
{
    return kRows[static_cast<size_t>(id)];
}

}  // namespace

std::string FillTextMarks(const char* text, std::initializer_list<std::string_view> fills)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '{' && p[1] >= '1' && p[1] <= '9' && p[2] == '}') {
            const size_t index = static_cast<size_t>(p[1] - '1');
            if (index < fills.size())
                out += *(fills.begin() + index);
            p += 2;
            continue;
        }
        out += *p;
    }
    return out;
}

const char* PlayerText(TextId id)
{
    return RowOf(id).chinese;
}

const char* PlayerTextIn(TextId id, Language language)
{
    const TextRow& row = RowOf(id);
    if (language == Language::English && row.english[0] != '\0')
        return row.english;
    return row.chinese;
}

std::string PlayerText(TextId id, std::initializer_list<std::string_view> fills)
{
    return FillTextMarks(PlayerText(id), fills);
}

std::string PlayerTextIn(TextId id, Language language, std::initializer_list<std::string_view> fills)
{
    return FillTextMarks(PlayerTextIn(id, language), fills);
}

const char* TextName(TextId id)
{
    return RowOf(id).name;
}
