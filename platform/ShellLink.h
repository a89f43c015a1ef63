// Shortcut files. Windows: the shell's own link object writes the .lnk. Linux: a
// freedesktop.org launcher (.desktop), which is what Linux desktops start.
#pragma once

#include <string>

#ifdef _WIN32
// Saves a shortcut at `linkPath` (an existing file is replaced) to the file `targetPath`,
// started in `workingDir`, through the shell link object (IShellLinkW, IPersistFile::Save).
// Initialises COM on the calling thread when it is not yet. No description, arguments,
// icon or hot key: the shortcut shows the target's own icon. False when any step fails;
// no file is left then.
bool SaveShellLink(const std::string& linkPath, const std::string& targetPath, const std::string& workingDir);
#else
// Text of a desktop entry that starts `targetPath`, without arguments, in `workingDir`,
// shown with the picture at `iconPath` (none when empty).
std::string BuildDesktopEntry(const std::string& name, const std::string& targetPath,
                              const std::string& workingDir, const std::string& iconPath = "");

// The folder whose launchers make up the user's application menu:
// $XDG_DATA_HOME/applications, else $HOME/.local/share/applications. "" without a home.
std::string GetApplicationsFolder();
#endif
