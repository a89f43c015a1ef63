// The folder dialog: GTK's file chooser in select-folder mode.
#pragma once

#include <string>

typedef struct _GtkWindow GtkWindow;

// Shows a modal folder chooser over `owner` (may be null) with the given title, no folder
// preselected, local folders only. Returns the chosen folder's path, or "" when the user
// cancels or closes the dialog. Runs a nested main loop; call it on the main thread.
std::string SHBrowseForFolderA(GtkWindow* owner, const char* title);
