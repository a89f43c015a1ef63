// The installer program.

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Shell.h"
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

void ExplainNoX11()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (display && *display)
        std::fprintf(stderr, "orvane-installer: cannot connect to the X server on DISPLAY=%s\n", display);
    else
        std::fprintf(stderr, "orvane-installer: no X server to connect to (DISPLAY is not set)\n");
    if (wayland && *wayland)
        std::fprintf(stderr,
                     "orvane-installer: this Wayland session offers no X server; the installer runs "
                     "through XWayland: install and enable XWayland, then start it again\n");
}

}  // namespace

int main(int argc, char** argv)
{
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
