// The installer program.

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PlayerText.h"
#include "QuietInstall.h"
#include "Shell.h"
#include "SupportLog.h"
#include "SingleInstance.h"

namespace {

// Opens GTK's display on X11 only: the shaped shell window, the window group
// that moves together and the drag frame on the root window need X11. In a
// Wayland session that is XWayland. A GDK_BACKEND of the user's would
// override the choice, so it is set aside while the display opens and put
// back for the programs started later.
bool OpenX11Display(int* argc, char*** argv)
{
    const char* userBackend = std::getenv("GDK_BACKEND");
    std::string saved = userBackend ? userBackend : "";
    if (userBackend)
        unsetenv("GDK_BACKEND");
    gdk_set_allowed_backends("x11");
    bool ok = gtk_init_check(argc, argv);
    if (!saved.empty())
        setenv("GDK_BACKEND", saved.c_str(), 1);
    return ok;
}

// A desktop notification over the session bus: it needs no display, and a
// player who started the program from a file manager sees no standard error.
// Quietly nothing where no notification service runs.
void NotifyDesktop(const std::string& body)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return;
    }
    GVariant* parameters =
        g_variant_new("(susss@as@a{sv}i)", WindowTitle(), 0u, "dialog-error",
                      PlayerText(TextId::CannotStartTitle), body.c_str(), g_variant_new_strv(nullptr, 0),
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1);
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "Notify", parameters,
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply)
        g_variant_unref(reply);
    g_clear_error(&error);
    g_object_unref(bus);
}

void ExplainNoX11()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string body;
    if (display && *display) {
        std::fprintf(stderr, "orvane-installer: cannot connect to the X server on DISPLAY=%s\n", display);
        body = PlayerText(TextId::NoXServerAt, {display});
    } else {
        std::fprintf(stderr, "orvane-installer: no X server to connect to (DISPLAY is not set)\n");
        body = PlayerText(TextId::NoXServer);
    }
    if (wayland && *wayland) {
        std::fprintf(stderr,
                     "orvane-installer: this Wayland session offers no X server; the installer runs "
                     "through XWayland: install and enable XWayland, then start it again\n");
        // Chinese sentences follow each other without a space; English ones need one.
        if (PlayerLanguage() == Language::English)
            body += ' ';
        body += PlayerText(TextId::WaylandWithoutX);
    }
    SupportLog("no X server: %s", body.c_str());
    NotifyDesktop(body);
}

}  // namespace

int main(int argc, char** argv)
{
    // --silent installs without a display; the windowed program leaves the
    // arguments it does not know to GTK.
    const int quiet = StartFromCommandLine(ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc)));
    if (quiet >= 0)
        return quiet;
    if (!OpenX11Display(&argc, &argv)) {
        ExplainNoX11();
        return 1;
    }
    // One installer per user: a second start brings the first to the front.
    SingleInstance instance;
    instance.SetRaiseHandler(BringProgramToFront);
    if (!instance.Acquire()) {
        if (instance.RaiseFirst())
            return 0;
        std::fprintf(stderr, "orvane-installer: another installer is running and could not be raised\n");
        return 1;
    }
    static char emptyCommandLine[] = "";
    static int module;  // its address stands for the program's module
    return WinMain(reinterpret_cast<HINSTANCE>(&module), nullptr, emptyCommandLine, SW_SHOWNORMAL);
}
