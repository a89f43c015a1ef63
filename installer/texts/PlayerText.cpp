/*
 * Finds the player's words in a table built from PlayerTexts.def and indexed by TextId. PlayerText
 * reads the language shared by the whole process and leaves the choice of column to PlayerTextIn;
 * the overloads with fills then run the chosen row through FillTextMarks. ChoosePlayerLanguage
 * changes what later calls return, not strings already handed out.
 */
#include "PlayerText.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

struct TextRow {
    const char* name;
    const char* chinese;
    const char* english;
};

// The header expands the same list into TextId, so row n belongs to id n and the two cannot drift
// apart when rows are added or moved.
constexpr TextRow kRows[] = {
#define ORVANE_TEXT(name, chinese, english) {#name, chinese, english},
#include "PlayerTexts.def"
#undef ORVANE_TEXT
};

const TextRow& RowOf(TextId id)
{
    return kRows[static_cast<size_t>(id)];
}

// Written once before any thread reads it; atomic so that a late reader on
// another thread is still well defined.
std::atomic<Language> g_playerLanguage{Language::Chinese};

}  // namespace

std::string FillTextMarks(const char* text, std::initializer_list<std::string_view> fills)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        // The tests stop at the terminator, so a text ending in "{1" is not read past its end.
        // Anything but one digit from 1 to 9 between braces, such as "{0}" or "{10}", is copied as
        // it stands.
        if (p[0] == '{' && p[1] >= '1' && p[1] <= '9' && p[2] == '}') {
            const size_t index = static_cast<size_t>(p[1] - '1');
            if (index < fills.size())
                out += *(fills.begin() + index);
            // Two steps here and one from the loop pass the three characters of the mark, whether
            // or not it had a fill.
            p += 2;
            continue;
        }
        out += *p;
    }
    return out;
}

Language PlayerLanguage()
{
    // Relaxed order is enough because no other data is published through this value.
    return g_playerLanguage.load(std::memory_order_relaxed);
}

void ChoosePlayerLanguage(Language language)
{
    g_playerLanguage.store(language, std::memory_order_relaxed);
}

Language LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang)
{
    // The first set variable decides even when a later one differs: LC_ALL "C" with LANG
    // "zh_CN.UTF-8" gives English.
    for (const char* value : {lcAll, lcMessages, lang})
        if (value && *value)
            return std::strncmp(value, "zh", 2) == 0 ? Language::Chinese : Language::English;
    return Language::English;
}

bool LanguageFromName(std::string_view name, Language* language)
{
    // An unknown name leaves *language unchanged.
    if (name == "zh")
        *language = Language::Chinese;
    else if (name == "en")
        *language = Language::English;
    else
        return false;
    return true;
}

const char* PlayerText(TextId id)
{
    return PlayerTextIn(id, PlayerLanguage());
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

std::string WindowSentence(std::string text)
{
    // Only an ASCII small letter is raised; a text starting with a digit or a mark is returned
    // unchanged.
    if (PlayerLanguage() == Language::English && !text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

const char* TextName(TextId id)
{
    return RowOf(id).name;
}
