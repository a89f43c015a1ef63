/*
 * Makes the Linux launchers. One desktop entry is built, with the icon that InstallGameIcon finds
 * or writes, and then saved to the desktop folder and the application menu. The two places are
 * tried independently, so a failure in one does not keep the launcher out of the other.
 */
#include "SupportUtils.h"

#include <sys/stat.h>

#include <filesystem>

#include "AtomicFile.h"
#include "IconPng.h"
#include "Paths.h"
#include "PlayerText.h"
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
    // lstat looks at the name itself: a link or a folder there is neither followed nor replaced,
    // and the launcher goes without an icon.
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

bool CreateDesktopShortcut(const char* directory, const char* programName)
{
    if (!directory || !programName)
        return false;
    std::string dir = directory;
    std::string entry = BuildDesktopEntry(PlayerText(TextId::ShortcutName), dir + "/" + programName, dir,
                                          InstallGameIcon(dir));
    int made = 0;
    bool failed = false;
    std::string desktop = GetDesktopFolder();
    if (IsFolder(desktop)) {
        // Executable, as many desktops start a launcher lying on the desktop only then; the menu's
        // copy needs no such permission.
        bool written = WriteFileAtomically(desktop + "/" SHORTCUT_LAUNCHER_NAME, entry, 0755);
        made += written;
        failed |= !written;
    }
    std::string menu = GetApplicationsFolder();
    std::error_code ignored;
    if (!menu.empty()) {
        // IsFolder comes first because create_directories returns false for a folder that already
        // exists.
        bool written = (IsFolder(menu) || std::filesystem::create_directories(menu, ignored)) &&
                       WriteFileAtomically(menu + "/" SHORTCUT_LAUNCHER_NAME, entry, 0644);
        made += written;
        failed |= !written;
    }
    // A missing desktop folder is no failure, but a failed write is: desktop written and menu
    // refused gives made 1 and failed true, so false.
    return made > 0 && !failed;
}
