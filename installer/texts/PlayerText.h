// The player's texts, from one table (PlayerTexts.def) keyed by name with one
// column per language, so that a window, a question, a notice or a line of the
// quiet install never writes its words itself.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

enum class TextId : uint16_t {
#define ORVANE_TEXT(name, chinese, english) name,
#include "PlayerTexts.def"
#undef ORVANE_TEXT
};

// Every text's id, in the table's order (for tests that walk the table).
constexpr TextId kAllTextIds[] = {
#define ORVANE_TEXT(name, chinese, english) TextId::name,
#include "PlayerTexts.def"
#undef ORVANE_TEXT
};

enum class Language : uint8_t { Chinese, English };

// The language the player reads, chosen once at the program's start
// (ChoosePlayerLanguage, before any window or thread). Until then Chinese,
// the table's first column, so that a program that never chooses (a test, a
// tool) reads the same words on every machine.
Language PlayerLanguage();
void ChoosePlayerLanguage(Language language);

// The language of a locale's variables, as setlocale reads them: the first
// set of LC_ALL, LC_MESSAGES and LANG decides (null or empty: not set).
// "zh..." is Chinese; anything else is English, C and POSIX and no
// variable at all included: every row has English words, and a player
// whose system speaks neither language reads English more often than
// Chinese.
Language LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang);

// The system's choice for the player: on Linux the locale's variables, on
// Windows the user's interface language (a Chinese one is Chinese).
Language SystemLanguage();

// The --lang option's values: "zh" and "en" (false for anything else).
bool LanguageFromName(std::string_view name, Language* language);

// The text in the player's language. Never null; valid for the program's
// life.
const char* PlayerText(TextId id);

// The text in `language`; where the table has no such column for the row,
// the Chinese text.
const char* PlayerTextIn(TextId id, Language language);

// The text with "{1}", "{2}"... replaced by the fills in order (a missing fill
// leaves its mark empty; a fill is never read for marks).
std::string PlayerText(TextId id, std::initializer_list<std::string_view> fills);
std::string PlayerTextIn(TextId id, Language language, std::initializer_list<std::string_view> fills);

// `text` with its marks "{1}".."{9}" replaced by the fills in order (what
// PlayerText(id, fills) does to a row).
std::string FillTextMarks(const char* text, std::initializer_list<std::string_view> fills);

// `text` as a window shows it: in English with a capital first letter. The
// road's rows, which a window shares with the command line's lines, start
// in lower case there ("the repair is not complete: ...").
std::string WindowSentence(std::string text);

// The row's name ("NewerVersionInstalled"), for logs and tests.
const char* TextName(TextId id);
