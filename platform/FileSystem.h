// Folders and existence checks on the paths the user picks.
#pragma once

#include <string>

// Creates every directory that precedes a separator ('/' or '\\') in path,
// ignoring errors. The last component is left alone, so pass a trailing
// separator to create it too. Returns 1.
int MakeDirs(const std::string& path);

// Makes the folder a game is installed into, with every missing folder above
// it, and returns whether it is a folder afterwards. On Windows every folder it
// makes outside the user's profile lets only this user, SYSTEM and the
// Administrators write (every user may still read and run): a folder made under
// a drive's root (the default D:\Games\Orvane) would otherwise inherit the
// root's rights, under which any signed-in user may add files or replace the
// start program. Folders that exist are left as they are.
bool MakeInstallFolder(const std::string& path);

// True when path names an existing file or directory.
bool FileExists(const std::string& path);
