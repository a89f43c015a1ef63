// The shell's GTK part: the program's entry on Linux, the shell window with
// the outline picture as its shape, the drag frame on the X root window and
// the tray icon (StatusNotifierItem or XEmbed tray).

#include "Shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "BaseWnd.h"
#include "NotificationArea.h"
#include "PlayerText.h"
#include "BrowserDirWnd.h"
#include "CheckWnd.h"
#include "DownloadWnd.h"
#include "Resources.h"
#include "ShellSystem.h"
#include "UnzipWnd.h"

namespace {

// The icon while the group is in the tray: a StatusNotifierItem where the
// desktop hosts them, else an XEmbed tray icon where a tray exists. With
// neither, the group is minimised to the taskbar instead (g_bTrayIcon set,
// no icon).
GtkStatusIcon* g_trayIcon = nullptr;
AppIndicator* g_indicator = nullptr;
GtkWidget* g_indicatorMenu = nullptr;
GtkWidget* g_indicatorItem = nullptr;
const char kIndicatorIcon[] = "orvane-installer";

// The outline drawn at twice the resolution, shown on displays scaled by 2
// (the shape still comes from the outline itself); null without one.
GdkPixbuf* g_outline2x = nullptr;

gboolean DrawLayered(GtkWidget*, cairo_t* cr, gpointer data)
{
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(data), 0, 0);
    cairo_paint(cr);
    return TRUE;
}

gboolean OnTrayButton(GtkStatusIcon*, GdkEventButton* event, gpointer)
{
    if (event->type == GDK_BUTTON_PRESS && event->button == 1 && IsWindow(g_nidTray.hWnd))
        SendMessage(g_nidTray.hWnd, g_nidTray.uCallbackMessage, g_nidTray.uID, WM_LBUTTONDOWN);
    return TRUE;
}

// The item menu's one entry and the middle button do what the left button
// on a tray icon does.
void OnIndicatorRestore(GtkMenuItem*, gpointer)
{
    if (IsWindow(g_nidTray.hWnd))
        SendMessage(g_nidTray.hWnd, g_nidTray.uCallbackMessage, g_nidTray.uID, WM_LBUTTONDOWN);
}

// A picture of the program's resources, decoded by GdkPixbuf (as the shell's
// Windows side decodes with GDI+); null when the bytes are not a picture.
GdkPixbuf* DecodePixbuf(const unsigned char* data, size_t size)
{
    GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    return pixbuf;
}

// The program's icon (icon group 101), decoded; null when absent.
GdkPixbuf* ProgramIcon()
{
    ResourceBlock icon{nullptr, 0};
    return FindResourceBlock(IDI_MAIN, RES_TYPE_ICON, &icon) ? DecodePixbuf(icon.data, icon.size) : nullptr;
}

// The icon as a file for the notification host, which loads icons by name
// from a theme folder: <runtime dir>/orvane-installer-icons/orvane-installer.png.
std::string IndicatorIconFolder()
{
    std::string folder = std::string(g_get_user_runtime_dir()) + "/orvane-installer-icons";
    GdkPixbuf* pixbuf = ProgramIcon();
    if (pixbuf) {
        g_mkdir_with_parents(folder.c_str(), 0700);
        gdk_pixbuf_save(pixbuf, (folder + "/" + kIndicatorIcon + ".png").c_str(), "png", nullptr, nullptr);
        g_object_unref(pixbuf);
    }
    return folder;
}

void IndicatorAdd()
{
    g_indicator =
        app_indicator_new("orvane-installer", kIndicatorIcon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(g_indicator, IndicatorIconFolder().c_str());
    app_indicator_set_title(g_indicator, g_nidTray.szTip);
    // Hosts open the item's menu on a click: its one entry is the tip and restores.
    g_indicatorMenu = gtk_menu_new();
    g_object_ref_sink(g_indicatorMenu);
    g_indicatorItem = gtk_menu_item_new_with_label(g_nidTray.szTip);
    g_signal_connect(g_indicatorItem, "activate", G_CALLBACK(OnIndicatorRestore), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(g_indicatorMenu), g_indicatorItem);
    gtk_widget_show_all(g_indicatorMenu);
    app_indicator_set_menu(g_indicator, GTK_MENU(g_indicatorMenu));
    app_indicator_set_secondary_activate_target(g_indicator, g_indicatorItem);
    app_indicator_set_status(g_indicator, APP_INDICATOR_STATUS_ACTIVE);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void StatusIconAdd()
{
    GdkPixbuf* pixbuf = ProgramIcon();
    g_trayIcon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf)
                        : gtk_status_icon_new_from_icon_name("application-x-executable");
    if (pixbuf)
        g_object_unref(pixbuf);
    gtk_status_icon_set_title(g_trayIcon, WindowTitle());
    gtk_status_icon_set_tooltip_text(g_trayIcon, g_nidTray.szTip);
    g_signal_connect(g_trayIcon, "button-press-event", G_CALLBACK(OnTrayButton), nullptr);
    gtk_status_icon_set_visible(g_trayIcon, TRUE);
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

namespace {

// Desktop notifications over the session bus, and the ones of ours that are
// still up: a click on one of them brings the group back.
GDBusConnection* g_noticeBus = nullptr;
std::vector<guint32> g_noticeIds;

void OnNoticeAction(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant* parameters, gpointer)
{
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (std::find(g_noticeIds.begin(), g_noticeIds.end(), id) != g_noticeIds.end())
        RestoreFromTray();
}

void OnNoticeShown(GObject* bus, GAsyncResult* result, gpointer)
{
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (!reply)
        return;  // no notification service: the tray tip still tells
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    g_noticeIds.push_back(id);
}

}  // namespace

void ShowAwayNotice(const char* title, const std::string& text, bool failure)
{
    if (!g_noticeBus) {
        g_noticeBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!g_noticeBus)
            return;
        // A session bus that goes away must not end a download with it
        // (GIO's default for the shared connection).
        g_dbus_connection_set_exit_on_close(g_noticeBus, FALSE);
        g_dbus_connection_signal_subscribe(g_noticeBus, "org.freedesktop.Notifications",
                                           "org.freedesktop.Notifications", "ActionInvoked",
                                           "/org/freedesktop/Notifications", nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, OnNoticeAction, nullptr, nullptr);
    }
    // "default" is the click on the notice itself.
    const gchar* actions[] = {"default", PlayerText(TextId::NoticeOpenInstaller), nullptr};
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(failure ? 2 : 1));
    // Asynchronous: the windows keep drawing while the desktop answers.
    g_dbus_connection_call(
        g_noticeBus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susss^as@a{sv}i)", WindowTitle(), 0u, failure ? "dialog-error" : "dialog-information",
                      title, text.c_str(), actions, g_variant_builder_end(&hints), -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, OnNoticeShown, nullptr);
    // On its way before the program may end (the last notice comes just before that).
    g_dbus_connection_flush_sync(g_noticeBus, nullptr, nullptr);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void FillTrayRecord()
{
    g_nidTray.cbSize = 88;
    g_nidTray.hWnd = g_hShellWnd;
    g_nidTray.uID = 0;
    g_nidTray.uFlags = 7;  // message, icon, tip
    g_nidTray.uCallbackMessage = WM_TRAYICON;
}

// Where the desktop shows one: a StatusNotifierItem, else an XEmbed tray icon.
bool TrayAdd()
{
    switch (FindNotificationArea()) {
    case NotificationArea::StatusNotifier:
        IndicatorAdd();
        return true;
    case NotificationArea::XEmbedTray:
        StatusIconAdd();
        return true;
    case NotificationArea::Absent:
        break;
    }
    return false;
}

void TrayModify()
{
    if (g_trayIcon)
        gtk_status_icon_set_tooltip_text(g_trayIcon, g_nidTray.szTip);
    if (g_indicator) {
        app_indicator_set_title(g_indicator, g_nidTray.szTip);
        gtk_menu_item_set_label(GTK_MENU_ITEM(g_indicatorItem), g_nidTray.szTip);
    }
}

void TrayDelete()
{
    if (g_trayIcon) {
        gtk_status_icon_set_visible(g_trayIcon, FALSE);
        g_object_unref(g_trayIcon);
        g_trayIcon = nullptr;
    }
    if (g_indicator) {
        app_indicator_set_status(g_indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(g_indicator);
        g_indicator = nullptr;
        gtk_widget_destroy(g_indicatorMenu);
        g_object_unref(g_indicatorMenu);
        g_indicatorMenu = nullptr;
        g_indicatorItem = nullptr;
    }
}
G_GNUC_END_IGNORE_DEPRECATIONS

// Without a tray the taskbar button stays, so the group can be restored.
bool CanMinimizeWithoutTray()
{
    return CanMinimizeToTaskbar();
}

bool IsTrayIconShown()
{
    return g_trayIcon != nullptr || g_indicator != nullptr;
}
const char* GetTrayIconTooltip()
{
    static char tip[64];
    tip[0] = 0;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (g_trayIcon) {
        gchar* text = gtk_status_icon_get_tooltip_text(g_trayIcon);
        std::snprintf(tip, sizeof tip, "%s", text ? text : "");
        g_free(text);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (g_indicator)
        std::snprintf(tip, sizeof tip, "%s", app_indicator_get_title(g_indicator));
    return tip;
}

// X11 desktops have no common progress on a window's button (the one that
// exists needs a desktop file the installer does not install): the tray tip
// carries the progress.
void TaskbarShow(bool, bool) {}

bool ShellSystemMessage(HWND, UINT, WPARAM, LPARAM)
{
    return false;
}

std::vector<std::string> TaskbarCalls()
{
    return {};
}

int WinMain(HINSTANCE instance, HINSTANCE, char*, int)
{
    // (No COM on Linux: the shortcut is written by our own code.)
    CPaintManagerUI::SetInstance(instance);

    ResourceBlock skin{nullptr, 0};
    FindResourceBlock(IDR_SKIN_ZIP, RES_TYPE_ZIP, &skin);
    CPaintManagerUI::SetResourceZip(skin.data, static_cast<unsigned int>(skin.size));
    ResourceBlock skin2x{nullptr, 0};
    FindResourceBlock(IDR_SKIN_ZIP_2X, RES_TYPE_ZIP, &skin2x);
    CPaintManagerUI::SetResourceZip2x(skin2x.data, static_cast<unsigned int>(skin2x.size));
    CPaintManagerUI::SetResourceLanguageFolder(SkinLanguageFolder());

    // Every window carries the game's icon (window lists, task switchers, taskbar),
    // in the sizes desktops ask for: the icon's own 256-pixel picture alone is
    // more than an X server takes in one window property, so it would be none.
    if (GdkPixbuf* icon = ProgramIcon()) {
        GList* sizes = nullptr;
        for (int size : {16, 24, 32, 48, 64, 128})
            sizes = g_list_append(sizes, gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR));
        gtk_window_set_default_icon_list(sizes);
        g_list_free_full(sizes, g_object_unref);
        g_object_unref(icon);
    }

    ResourceBlock outline{nullptr, 0};
    if (FindResourceBlock(IDR_OUTLINE_PNG, RES_TYPE_PNG, &outline)) {
        ResourceBlock outline2x{nullptr, 0};
        if (FindResourceBlock(IDR_OUTLINE_PNG_2X, RES_TYPE_PNG, &outline2x))
            g_outline2x = DecodePixbuf(outline2x.data, outline2x.size);
        GdkPixbuf* bitmap = DecodePixbuf(outline.data, outline.size);
        // An undecodable picture still makes a shell window, of empty size.
        GdkPixbuf* empty = bitmap ? nullptr : gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
        g_hShellWnd = CreateShellWindow(bitmap ? bitmap : empty);
        if (empty && g_hShellWnd)
            MoveWindow(g_hShellWnd, 0, 0, 0, 0, TRUE);
        if (g_hShellWnd) {
            SetWindowTextA(g_hShellWnd, WindowTitle());
            ShowWindow(g_hShellWnd, SW_SHOWNORMAL);
        }
        if (bitmap)
            g_object_unref(bitmap);
        if (empty)
            g_object_unref(empty);
    } else {
        WriteLog("装载不规则背景图片失败");
    }

    RunStageWindows();
    if (g_hShellWnd) {
        DestroyWindow(g_hShellWnd);
        g_hShellWnd = nullptr;
    }
    return 0;
}

HWND CreateShellWindow(ShellPicture* outline)
{
    if (!outline)
        return nullptr;
    ResourceBlock dialog{nullptr, 0};
    FindResourceBlock(IDD_SHELL, RES_TYPE_DIALOG, &dialog);
    HWND hwnd = CreateDialogIndirectParamA(CPaintManagerUI::GetInstance(), dialog.data, dialog.size, nullptr,
                                           ShellDialogProc, 0);
    if (!hwnd)
        return nullptr;
    int width = gdk_pixbuf_get_width(outline);
    int height = gdk_pixbuf_get_height(outline);
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    MoveWindow(hwnd, x, y, width, height, TRUE);
    ApplyLayeredImage(hwnd, outline);
    return hwnd;
}

void ApplyLayeredImage(HWND hWnd, ShellPicture* outline)
{
    GtkWidget* window = reinterpret_cast<GtkWidget*>(UIGetNativeWindow(hWnd));
    if (!outline || !window)
        return;
    RECT rc;
    GetWindowRect(hWnd, &rc);
    int width = rc.right - rc.left, height = rc.bottom - rc.top;
    if (width <= 0 || height <= 0)
        return;

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gdk_cairo_set_source_pixbuf(cr, outline, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    // Transparent pixels are not part of the window, for the eye and the mouse.
    cairo_region_t* shape = cairo_region_create();
    const unsigned char* pixels = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(pixels + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width;) {
            while (x < width && (row[x] >> 24) == 0)
                ++x;
            int start = x;
            while (x < width && (row[x] >> 24) != 0)
                ++x;
            if (x > start) {
                cairo_rectangle_int_t run{start, y, x - start, 1};
                cairo_region_union_rectangle(shape, &run);
            }
        }
    }
    gtk_widget_shape_combine_region(window, shape);
    gtk_widget_input_shape_combine_region(window, shape);
    cairo_region_destroy(shape);

    // GTK draws the window at the display's scale: there the sharp picture,
    // one of its pixels to each of the screen's.
    if (gtk_widget_get_scale_factor(window) >= 2 && g_outline2x &&
        gdk_pixbuf_get_width(g_outline2x) == 2 * width && gdk_pixbuf_get_height(g_outline2x) == 2 * height) {
        cairo_surface_destroy(surface);
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2 * width, 2 * height);
        cr = cairo_create(surface);
        gdk_cairo_set_source_pixbuf(cr, g_outline2x, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_set_device_scale(surface, 2, 2);
    }

    g_signal_handlers_disconnect_matched(window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(DrawLayered), nullptr);
    g_object_set_data_full(G_OBJECT(window), "orvane-layered-image", surface,
                           reinterpret_cast<GDestroyNotify>(cairo_surface_destroy));
    g_signal_connect(window, "draw", G_CALLBACK(DrawLayered), surface);
    gtk_widget_queue_draw(window);
}

void DrawDragFrame(const RECT& rc)
{
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    if (!gdkDisplay || !GDK_IS_X11_DISPLAY(gdkDisplay))
        return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    Window root = DefaultRootWindow(display);
    XGCValues values;
    values.function = GXxor;
    values.foreground = WhitePixel(display, DefaultScreen(display));
    values.subwindow_mode = IncludeInferiors;
    values.line_width = 0;
    values.fill_style = FillSolid;
    GC gc = XCreateGC(display, root, GCFunction | GCForeground | GCSubwindowMode | GCLineWidth | GCFillStyle,
                      &values);
    // The outline of (left - 1, top - 1) .. (right + 1, bottom + 1), right and bottom exclusive.
    int x = rc.left - 1, y = rc.top - 1;
    int w = (rc.right + 1) - x - 1, h = (rc.bottom + 1) - y - 1;
    if (w >= 0 && h >= 0)
        XDrawRectangle(display, root, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(display, gc);
    XFlush(display);
}
