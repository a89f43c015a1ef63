#include "SupportUtils.h"

#include "Paths.h"
#include "ShellLink.h"

void CreateDesktopShortcut(const char* directory, const char* programName)
{
    if (!directory || !programName)
        return;
    std::string desktop = GetDesktopFolder();
    if (desktop.empty())
        return;
    std::string dir = directory;
    SaveShellLink(desktop + "\\" SHORTCUT_NAME, dir + "\\" + programName, dir);
}
