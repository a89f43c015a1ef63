// Paths of the program and of the user's folders.
#pragma once

#include <string>

// Full path of the running program (/proc/self/exe), or "" when it cannot be read.
std::string GetModuleFileNameA();

// Removes the extension of the last path component, dot included: from the last '.' after
// the last '/' or '\'. A name without a dot is left as it is.
void PathRemoveExtensionA(std::string& path);

// The user's desktop folder: XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (as
// xdg-user-dir reads it), else $HOME/Desktop. Whether it exists is not checked.
std::string GetDesktopFolder();

// The user's download folder: XDG_DOWNLOAD_DIR likewise, else $HOME/Downloads.
std::string GetDownloadFolder();

// The folder proposed for the game at the first run: a folder of the game's own under the
// user's games folder, $HOME/Games/Orvane, as Linux game launchers do. Installing straight
// into the download folder would mix the game's files with the player's own.
std::string GetDefaultInstallFolder();

// A leading "~" or "~user" expanded as a shell does: "~" and "~/x" to $HOME (the password
// database when HOME is unset or empty), "~name/x" to name's home folder. Any other text,
// and a "~name" of an unknown user, comes back unchanged.
std::string ExpandUserPath(const std::string& path);
