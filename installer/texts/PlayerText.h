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

// The text in the player's language (Chinese). Never null; valid for the
// program's life.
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

// The row's name ("NewerVersionInstalled"), for logs and tests.
const char* TextName(TextId id);
