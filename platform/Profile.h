// Profile (INI) files with the semantics of the Windows profile functions for one value:
// sections and keys matched without regard to ASCII case, the first matching section and key
// counting, values trimmed, every other line of the file kept as it stands.
#pragma once

#ifdef _WIN32
// The system's own profile functions (kernel32).
#include <windows.h>
#else
#include <cstdint>

// Copies the value of `keyName` in section `appName` of `fileName` into `returnedString`
// (`size` bytes, always terminated when size > 0). The value is trimmed of white space, and
// one pair of enclosing double or single quotes is removed. When the file, section or key is
// missing, the default is copied instead (null = ""), trailing blanks removed. A value longer
// than size - 1 is cut to size - 1 bytes. Returns the number of bytes copied, without the
// terminator. A null section or key name copies "" and returns 0 (the listing forms are not
// offered).
uint32_t GetPrivateProfileStringA(const char* appName, const char* keyName, const char* defaultValue,
                                  char* returnedString, uint32_t size, const char* fileName);

// Sets `keyName` = `value` in section `appName` of `fileName`: replaces the first matching
// key, or adds it at the end of the first matching section, or adds the section at the end of
// the file; creates the file on the first write. A null value deletes the key; a null key
// deletes the whole section. The file is replaced atomically. Returns false on a null section
// name or when the file cannot be read or written.
bool WritePrivateProfileStringA(const char* appName, const char* keyName, const char* value,
                                const char* fileName);
#endif
