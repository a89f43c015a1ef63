// Paths of the program and of the user's folders.
#pragma once

#include <string>

#ifdef _WIN32
// The system's own GetModuleFileNameA and PathRemoveExtensionA; the overloads below take and
// give the texts the callers keep, and call them.
#include <windows.h>
#include <shlwapi.h>
#endif

// Full path of the running program (Linux: /proc/self/exe; Windows: GetModuleFileNameA of
// the program's module), or "" when it cannot be read.
std::string GetModuleFileNameA();

// Removes the extension of the last path component, dot included: from the last '.' after
// the last '/' or '\'. A name without a dot is left as it is. (Windows: PathRemoveExtensionA.)
void PathRemoveExtensionA(std::string& path);

// The user's desktop folder. Linux: XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (as
// xdg-user-dir reads it), else $HOME/Desktop. Windows: the shell's known folder
// FOLDERID_Desktop. Whether it exists is not checked; it is not created.
std::string GetDesktopFolder();

// The user's download folder: XDG_DOWNLOAD_DIR likewise, else $HOME/Downloads; Windows:
// FOLDERID_Downloads.
std::string GetDownloadFolder();

// The folder proposed for the game at the first run, a folder of the game's own: installing
// straight into the download folder would mix the game's files with the player's own.
// Linux: $HOME/Games/Orvane, as Linux game launchers do. Windows: "D:\Games\Orvane" when D:
// is a fixed disk (players keep games off the system drive, and D: is where the original
// default pointed), else "Games\Orvane" in the user's profile folder, which the player can
// always write without administrator rights.
std::string GetDefaultInstallFolder();

// A leading "~" expanded to the user's home folder. Linux: as a shell does, "~" and "~/x" to
// $HOME (the password database when HOME is unset or empty), "~name/x" to name's home
// folder. Windows: "~", "~\x" and "~/x" to the profile folder (FOLDERID_Profile); Windows
// has no "~name". Any other text, and a "~name" of an unknown user, comes back unchanged.
std::string ExpandUserPath(const std::string& path);

// The separators between folder names: "/" on Linux (where "\" may be part of a name);
// "\" and "/" on Windows, where the system writes "\".
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
constexpr const char kPathSeparators[] = "\\/";
#else
constexpr char kPathSeparator = '/';
constexpr const char kPathSeparators[] = "/";
#endif

// Whether the path names its place from a root rather than from the working folder: Linux
// "/..."; Windows a drive and a separator ("C:\...", "C:/...") or a network share
// ("\\server\share..."). "C:x" is relative to drive C's working folder: not full.
bool IsFullPath(const std::string& path);

// Whether `dir` is an existing folder in which this user may create files (and, on Linux,
// enter it). Windows: a file is created there and removed again, as only that tells what the
// folder's access rules allow.
bool IsWritableFolder(const std::string& dir);
