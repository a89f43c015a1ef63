#include "FolderDialog.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"

namespace {

struct Answer {
    std::string folder;  // empty: cancel
    std::string seenTitle;
    bool seenSelectFolder = false;
    int ticks = 0;
};

// Once the dialog is up, acts as the user would: picks the folder and presses OK, or cancels.
gboolean AnswerDialog(gpointer data)
{
    auto* answer = static_cast<Answer*>(data);
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            dialog = GTK_WIDGET(w->data);
    g_list_free(windows);
    if (!dialog)
        return G_SOURCE_CONTINUE;
    answer->seenTitle = gtk_window_get_title(GTK_WINDOW(dialog));
    answer->seenSelectFolder =
        gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    if (answer->folder.empty()) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
    }
    // The chooser loads folders asynchronously: ask for the folder, press OK once it is chosen.
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    bool ready = chosen && answer->folder == chosen;
    g_free(chosen);
    if (!ready && ++answer->ticks > 300) {  // 30 s: give up, so the test fails instead of hanging
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
    }
    if (!ready) {
        gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), answer->folder.c_str());
        return G_SOURCE_CONTINUE;
    }
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return G_SOURCE_REMOVE;
}

}  // namespace

TEST(FolderDialog, ChosenFolderAndCancel)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";
    TempDir dir;
    const std::string folder = dir / "安装 目录";
    g_mkdir(folder.c_str(), 0755);

    Answer choose;
    choose.folder = folder;
    g_timeout_add(100, AnswerDialog, &choose);
    EXPECT_EQ(SHBrowseForFolderA(nullptr, "请选择安装目录"), folder);
    EXPECT_EQ(choose.seenTitle, "请选择安装目录");
    EXPECT_TRUE(choose.seenSelectFolder);

    Answer cancel;
    g_timeout_add(100, AnswerDialog, &cancel);
    EXPECT_EQ(SHBrowseForFolderA(nullptr, "请选择安装目录"), "");
}
