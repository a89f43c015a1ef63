#include "SupportUtils.h"

#include <sys/stat.h>

#include <filesystem>

#include "AtomicFile.h"
#include "IconPng.h"
#include "Paths.h"
#include "Resources.h"
#include "ShellLink.h"

namespace {

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The game's icon beside its program, from the icon compiled into the
// installer; "" when there is none to show.
std::string InstallGameIcon(const std::string& directory)
{
    std::string path = directory + "/" SHORTCUT_ICON_NAME;
    struct stat st {};
    // lstat doesn't follow links, so a symbolic link of this name, even a dangling one, counts as
    // taken and gives no icon; nothing is written over it.
    if (lstat(path.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? path : std::string();
    ResourceBlock icon{nullptr, 0};
    if (!FindResourceBlock(IDI_MAIN, RES_TYPE_ICON, &icon))
        return std::string();
    std::string png = IconToPng(icon.data, icon.size);
    if (png.empty() || !WriteFileAtomically(path, png, 0644))
        return std::string();
    return path;
}

}  // namespace

void CreateDesktopShortcut(const char* directory, const char* programName)
{
    if (!directory || !programName)
        return;
    std::string dir = directory;
    std::string entry = BuildDesktopEntry("Orvane", dir + "/" + programName, dir, InstallGameIcon(dir));
    std::string desktop = GetDesktopFolder();
    if (IsFolder(desktop))
        WriteFileAtomically(desktop + "/" SHORTCUT_LAUNCHER_NAME, entry, 0755);
    std::string menu = GetApplicationsFolder();
    std::error_code ignored;
    if (!menu.empty() && (IsFolder(menu) || std::filesystem::create_directories(menu, ignored)))
        WriteFileAtomically(menu + "/" SHORTCUT_LAUNCHER_NAME, entry, 0644);
}
