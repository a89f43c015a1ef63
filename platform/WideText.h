// UTF-8 <-> UTF-16 at the calls of Windows that take only wide text (the shell's
// known folders, the shell link object). Everything else passes UTF-8 to the A
// functions: the program's manifest makes UTF-8 the process code page.
#pragma once

#include <string>

// Malformed UTF-8 becomes U+FFFD; "" for "".
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const wchar_t* wide);
