// Shortcut files. Windows: the shell's own link object writes the .lnk. Linux: the bytes of a
// Shell Link (.lnk, the public binary format of Windows shortcuts) and a freedesktop.org
// launcher (.desktop, for Linux desktops).
#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
// Saves a shortcut at `linkPath` (an existing file is replaced) to the file `targetPath`,
// started in `workingDir`, through the shell link object (IShellLinkW, IPersistFile::Save).
// Initialises COM on the calling thread when it is not yet. No description, arguments,
// icon or hot key: the shortcut shows the target's own icon. False when any step fails;
// no file is left then.
bool SaveShellLink(const std::string& linkPath, const std::string& targetPath, const std::string& workingDir);
#else

// Shell Link bytes for a link to a local file: header, link information with the local base
// path (ANSI = UTF-8 here, and UTF-16), and the working directory as string data. No target
// ID list, description, arguments, icon or hot key. Times, size and attributes come from the
// target when it exists. `driveType` is recorded in the volume ID (DRIVE_FIXED = 3).
std::string BuildShellLink(const std::string& targetPath, const std::string& workingDir,
                           uint32_t driveType = 3);

// Text of a desktop entry that starts `targetPath`, without arguments, in `workingDir`,
// shown with the picture at `iconPath` (none when empty).
std::string BuildDesktopEntry(const std::string& name, const std::string& targetPath,
                              const std::string& workingDir, const std::string& iconPath = "");

// The folder whose launchers make up the user's application menu:
// $XDG_DATA_HOME/applications, else $HOME/.local/share/applications. "" without a home.
std::string GetApplicationsFolder();
#endif
