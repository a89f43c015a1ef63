// Opening files and addresses the way the desktop does.
#pragma once

#include <cstdint>

#include "ShowCommands.h"

#ifdef _WIN32
// The system's own ShellExecuteA and its SE_ERR_ values. It returns an HINSTANCE that only
// carries a number: callers compare reinterpret_cast<intptr_t>(result) with 32.
#include <shellapi.h>
#else
// Error results, with the values Windows uses; success is any value above 32.
constexpr intptr_t SE_ERR_FNF = 2;  // file not found
constexpr intptr_t SE_ERR_PNF = 3;  // working directory not found
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_OOM = 8;
constexpr intptr_t ERROR_BAD_FORMAT = 11;
constexpr intptr_t SE_ERR_NOASSOC = 31;

// The verb "open" (or null):
//  - an http:// or https:// address goes to the default browser (xdg-open);
//  - an executable regular file is started directly (no shell) with `parameters` split into
//    arguments (white space separates; double quotes group, \" is a literal quote) and with
//    `directory` as its working directory (null or "": the current one); the program runs in a
//    session of its own and is never waited for;
//  - any other existing file or folder goes to the desktop's default application (xdg-open).
// A relative file name is taken relative to `directory` when given. `owner` and `showCommand`
// are accepted for the caller's sake and have no effect. Returns a value above 32 on success.
intptr_t ShellExecuteA(void* owner, const char* verb, const char* file, const char* parameters,
                       const char* directory, int showCommand);
#endif
