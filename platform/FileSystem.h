// Folders and existence checks on the paths the user picks.
#pragma once

#include <string>

// Creates every directory that precedes a separator ('/' or '\\') in path,
// ignoring errors. The last component is left alone, so pass a trailing
// separator to create it too. Returns 1.
int MakeDirs(const std::string& path);

// True when path names an existing file or directory.
bool FileExists(const std::string& path);
