/*
 * Shows the shell's folder browser and turns the chosen item into a path.
 */
#include "FolderDialog.h"

#include <shlobj.h>

std::string SHBrowseForFolderA(NativeWindow owner, const char* title)
{
    char path[MAX_PATH] = {};
    BROWSEINFOA info = {};
    info.hwndOwner = reinterpret_cast<HWND>(owner);
    info.pidlRoot = nullptr;  // the desktop
    info.pszDisplayName = path;
    info.lpszTitle = title;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE item = ::SHBrowseForFolderA(&info);
    if (!item)
        return "";
    std::string chosen;
    // An item without a file-system path leaves the result empty; the item list is freed either
    // way.
    if (SHGetPathFromIDListA(item, path))
        chosen = path;
    CoTaskMemFree(item);
    return chosen;
}
