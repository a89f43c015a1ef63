/*
 * Runs GTK's file chooser as a modal folder dialog and returns the accepted path, or an empty
 * string for any other response.
 */
#include "FolderDialog.h"

#include <gtk/gtk.h>

std::string SHBrowseForFolderA(NativeWindow owner, const char* title)
{
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title ? title : "", reinterpret_cast<GtkWindow*>(owner),
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    std::string chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // The name may be null even after acceptance; otherwise it belongs to the caller and is
        // freed after copying.
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = name;
            g_free(name);
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}
