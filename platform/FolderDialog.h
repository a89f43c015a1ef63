// The folder dialog: the shell's folder browser on Windows, GTK's file chooser
// in select-folder mode on Linux.
#pragma once

#include <string>

#include "NativeWindow.h"

// Shows a modal folder chooser over `owner` (may be null) with the given title, no folder
// preselected, file-system folders only. Returns the chosen folder's path, or "" when the user
// cancels or closes the dialog. Runs a nested message loop; call it on the main thread (on
// Windows with COM initialised).
std::string SHBrowseForFolderA(NativeWindow owner, const char* title);
