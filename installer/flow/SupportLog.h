// The support log: one file per run in the user's state folder, holding the
// installer's lines and the download engine's diagnostic lines, for a
// support desk to read. Addresses in it carry no user name, password or
// query (signed tokens live there).
#pragma once

#include <string>

// The runs whose logs are kept in the state folder, the new one included.
constexpr int kSupportLogsKept = 5;

// The folder of the logs: $XDG_STATE_HOME/orvane (an absolute XDG_STATE_HOME
// only), else ~/.local/state/orvane; Windows: %LOCALAPPDATA%\Orvane\logs.
// "" when no home folder is known.
std::string SupportLogFolder();

// Opens this run's log and sends the engine's diagnostic lines to it. With a
// chosen path, that file is appended to; otherwise a new file named by the
// start time ("YYYYMMDD-HHMMSS.log", "-2" before ".log" for a second run in
// the same second) is made in
// SupportLogFolder(), after the oldest logs there were deleted so that
// kSupportLogsKept remain with the new one. Returns the file's path, or ""
// when none could be opened (the run goes on without a log).
std::string OpenSupportLog(const std::string& chosenPath = std::string());

// Detaches the engine and closes the file; later lines are dropped.
void CloseSupportLog();

// The open log's path, or "".
std::string SupportLogPath();

// One line of the installer's (printf-style); any thread.
void SupportLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line of the engine's (the engine's log hook); any thread.
void SupportLogEngineLine(const char* line);

// The text with every address in it ("scheme://...") shown without user
// name, password, query and fragment.
std::string ScrubAddresses(const std::string& text);

// The open log's path as a player types it: the home folder as "~" (Windows:
// %LOCALAPPDATA%), short enough for a line of a question window. "" when none.
std::string ShownLogPath();

// A failure's text followed by a line naming the log, when one is open.
std::string WithLogNote(const std::string& text);
