// Small helpers the installer windows share.
#pragma once

#include <cstdint>
#include <string>

// Name of the desktop shortcut file of the Windows build.
#define SHORTCUT_NAME "Orvane.lnk"
// Name of the launcher on the Linux desktop and in the application menu.
#define SHORTCUT_LAUNCHER_NAME "Orvane.desktop"
// Name of the game's icon, written beside the start program for the launchers.
#define SHORTCUT_ICON_NAME "Orvane.png"

// The settings file: the program's own path with its extension replaced by ".dat".
std::string GetSettingsFilePath();

// Byte count as text: "%dByte", "%.3fKB", "%.3fMB" or "%.3fGB" (the GB figure counts whole MiB).
std::string SizeToText(uint64_t bytes);

// MD5 of a file's contents as 32 lowercase hexadecimal digits; "" for a null path or a file
// that cannot be opened. A read error ends the input like the end of the file. Any thread.
std::string FileMd5Hex(const char* path);

// The local time in a strftime format, with ".mmm" milliseconds appended when
// asked; at most 63 characters before them. Any thread.
std::string LocalTimeText(const char* format, bool milliseconds = false);

// Splits at the last '/' or '\': directory before it, file name after it. Without a separator
// the directory is empty and the file name is the whole path. A null path changes nothing.
void SplitPath(const char* path, std::string& directory, std::string& fileName);

// Puts a shortcut to directory/programName, started in the directory, on the user's desktop.
// Windows: the shell link "Orvane.lnk" (an existing one is replaced). Linux: the launcher
// "Orvane.desktop" on the desktop (when the desktop folder exists) and in the application
// menu, without arguments, shown with the game's icon ("Orvane.png" beside the program; a file
// of that name already there is kept); existing launchers are replaced; a Windows shortcut is
// of no use on a Linux desktop and is not written there. Does nothing when an argument is
// null; failures never leave a half-written file. False when a shortcut could not be
// written (a read-only home, say) or none was made at all.
bool CreateDesktopShortcut(const char* directory, const char* programName);
