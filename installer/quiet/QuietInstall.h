// The installer without windows, for scripts, package managers and support:
//   orvane-installer --dir DIR [--variant N] --silent [--log FILE] [--no-start] [--overwrite]
//                    [--limit-rate RATE]
// and on Windows also "/S" and "/D=DIR" (last, taking the rest of the line).
// The same road as the windows: package query, folder and space checks,
// download, verification, extraction, shortcut, start of the game. A folder
// holding this game's installation (its record) is checked and repaired, or
// updated, in place instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ExitCodes.h"

struct CommandLine {
    bool silent = false;  // --silent, /S
    bool help = false;    // --help, -h
    std::string dir;      // --dir DIR, /D=DIR
    std::string variant;  // --variant N (position from 1, or the variant's name); "": the first
    std::string logFile;  // --log FILE
    // The package service and home page for this run in place of the built-in
    // ones (a second demo service on another port, say); both roads take them.
    std::string packageHost;  // --package-host HOST[:PORT] or https://HOST[:PORT]
    std::string homePage;     // --home-page http(s)://...
    // The player's language (the windows' words, and whether the quiet
    // install's failures add Chinese words to the English line); "": the
    // system's (SystemLanguage).
    std::string language;       // --lang zh|en
    bool noStart = false;       // --no-start
    bool overwrite = false;     // --overwrite
    int64_t speedLimit = 0;     // --limit-rate RATE, bytes per second (SpeedLimit.h); 0 = none
    std::string error;          // why the command line is wrong; "" when it is right
    bool quietOptions = false;  // an option of the quiet road only was given
};

// Reads the arguments after the program's name. Arguments the installer does
// not know are an error only with --silent (the windowed program leaves them
// to the UI kit). With windowsSwitches, "/S" and "/D=DIR" are read too.
CommandLine ParseCommandLine(const std::vector<std::string>& args, bool windowsSwitches = false);

// Windows: the command line after the program's name as the system hands it
// over. "/D=" (at the start of an argument, outside quotes) takes the rest
// of the line, spaces included, as the folder; the part before it is split
// as the C run-time splits a command line.
CommandLine ParseWindowsCommandLine(const std::string& line);

// The C run-time's split of a command line into arguments (its argv): only
// spaces and tabs separate, outside quotes; 2n backslashes before a quote are
// n and the quote opens or closes; 2n+1 are n and a literal quote; other
// backslashes are themselves; "" inside quotes is a literal quote and the
// quoted part goes on; an unclosed quote runs to the end. With
// startsWithProgramName the line is the whole command line and its first
// argument, the program's name, follows the name's own rule: it ends at the
// first space or tab outside quotes, quotes only group, backslashes are
// themselves, and it may be empty (always there, even for an empty line).
std::vector<std::string> SplitWindowsCommandLine(const std::string& line, bool startsWithProgramName = false);

// The usage text.
std::string QuietUsage();

// Runs the quiet install; progress on standard output, failures on standard
// error. Returns a QuietExitCode.
int RunQuietInstall(const CommandLine& options);

// The program's first step with its command line: prints the usage (--help;
// exit 0) or why the command line is wrong (kQuietUsage), chooses the
// player's language (--lang, else the system's), opens the support log, and
// runs the quiet install with --silent (its exit code). -1 when the
// windows are to open; the log stays open for them.
int StartFromCommandLine(const CommandLine& line);

// Where progress goes: a terminal gets one line rewritten in place, anything
// else plain lines at each step and every tenth of a download or extraction.
// For tests: decides instead of asking the system.
void SetQuietOutputIsTerminal(int terminal);  // -1: ask the system
