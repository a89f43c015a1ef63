// Small helpers the installer windows share.
#pragma once

#include <cstdint>
#include <string>

// Name of the desktop shortcut file.
#define SHORTCUT_NAME "Orvane.lnk"
// Name of the launcher written beside it for the Linux desktop.
#define SHORTCUT_LAUNCHER_NAME "Orvane.desktop"

// The settings file: the program's own path with its extension replaced by ".dat".
std::string GetSettingsFilePath();

// Byte count as text: "%dByte", "%.3fKB", "%.3fMB" or "%.3fGB" (the GB figure counts whole MiB).
std::string SizeToText(uint64_t bytes);

// MD5 of a file's contents as 32 lowercase hexadecimal digits; "" for a null path or a file
// that cannot be opened. A read error ends the input like the end of the file. Any thread.
std::string FileMd5Hex(const char* path);

// Splits at the last '/' or '\': directory before it, file name after it. Without a separator
// the directory is empty and the file name is the whole path. A null path changes nothing.
void SplitPath(const char* path, std::string& directory, std::string& fileName);

// Puts "Orvane.lnk" (a Shell Link) and "Orvane.desktop" (a launcher) on the desktop, both
// starting directory/programName in the directory, without arguments. Does nothing when an
// argument is null or the desktop folder does not exist; failures are quiet and never leave a
// half-written file; existing files are replaced.
void CreateDesktopShortcut(const char* directory, const char* programName);
