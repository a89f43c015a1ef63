// Shortcut files: a Shell Link (.lnk, the public binary format of Windows shortcuts, for
// the Windows build) and a freedesktop.org launcher (.desktop, for Linux desktops).
#pragma once

#include <cstdint>
#include <string>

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
