/*
 * Makes the Windows desktop shortcut by handing SaveShellLink the link's path, the program and its
 * starting folder.
 */
#include "SupportUtils.h"

#include "Paths.h"
#include "ShellLink.h"

bool CreateDesktopShortcut(const char* directory, const char* programName)
{
    if (!directory || !programName)
        return false;
    std::string desktop = GetDesktopFolder();
    if (desktop.empty())
        return false;
    std::string dir = directory;
    return SaveShellLink(desktop + "\\" SHORTCUT_NAME, dir + "\\" + programName, dir);
}
