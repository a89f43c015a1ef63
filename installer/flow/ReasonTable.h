// The engine's reasons, one row each: the player's words (a row of the
// player's texts, whose English column is the engine's own phrase) and the
// quiet install's exit code for a download that ended with it.
#pragma once

#include <string>

#include "EngineCommon.h"
#include "ExitCodes.h"
#include "PlayerText.h"

struct ReasonRow {
    Reason code;
    TextId words;
    QuietExitCode exitCode;
};

// The row of `code`; null for Reason::None and for a code the table lacks.
const ReasonRow* FindReasonRow(Reason code);

// The player's words for `code` with its detail (the status of "HTTP 404",
// the seconds of a wait): "" for Reason::None; words that say only that the
// download went wrong for a code without a row.
std::string ReasonWords(Reason code, const std::string& detail);

// The quiet install's exit code for a download that ended with `code`.
QuietExitCode ReasonExitCode(Reason code);

// The code whose phrase an engine text starts with, and in `detail` what
// follows the phrase and its joiner: for a front end that kept only the
// report's text. The longest phrase wins ("cannot write file: permission
// denied" is Permission, not CannotWrite). False when no phrase starts it.
bool ReasonOfText(const std::string& engineText, Reason* code, std::string* detail);
