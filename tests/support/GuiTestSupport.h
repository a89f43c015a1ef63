// Helpers for tests with real windows: the display, pumping the main loop,
// acting as the user through xdotool and reading the screen.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
// Xlib's macros clash with GoogleTest's names.
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "Resources.h"
#include "UIlib.h"

namespace guitest {

// Calls fn from inside whatever loop runs after ms milliseconds.
inline void Later(int ms, std::function<void()> fn)
{
    auto* f = new std::function<void()>(std::move(fn));
    g_timeout_add(
        ms,
        [](gpointer p) -> gboolean {
            auto* fp = static_cast<std::function<void()>*>(p);
            (*fp)();
            delete fp;
            return G_SOURCE_REMOVE;
        },
        f);
}

// Hands the skin archive compiled into the program to the kit.
inline void UseSkin()
{
    ResourceBlock zip{nullptr, 0};
    ASSERT_TRUE(FindResourceBlock(IDR_SKIN_ZIP, RES_TYPE_ZIP, &zip));
    CPaintManagerUI::SetResourceZip(zip.data, static_cast<unsigned>(zip.size));
}

// True when a display can be used; tests skip themselves otherwise.
inline bool HaveDisplay()
{
    static const bool ok = [] {
        const char* d = std::getenv("DISPLAY");
        return d && *d && gtk_init_check(nullptr, nullptr);
    }();
    return ok;
}

#define REQUIRE_DISPLAY()                                   \
    do {                                                    \
        if (!guitest::HaveDisplay())                        \
            GTEST_SKIP() << "no X display (DISPLAY unset)"; \
    } while (0)

// Runs the main loop until pred holds or the time is up; returns pred().
inline bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return pred();
        while (g_main_context_iteration(nullptr, FALSE)) {}
        if (pred())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs the kit's message loop until a quit ends it or ms pass; true when a
// quit ended it (one posted before the call ends the loop at once).
inline bool MessageLoopQuitWithin(int ms)
{
    bool timedOut = false;
    guint timer = g_timeout_add(
        ms,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            PostQuitMessage(0);
            return G_SOURCE_REMOVE;
        },
        &timedOut);
    CPaintManagerUI::MessageLoop();
    if (!timedOut)
        g_source_remove(timer);
    return !timedOut;
}

// Lets pending events, layouts and redraws run for a while.
inline void Pump(int ms)
{
    PumpUntil([] { return false; }, ms);
}

// Runs xdotool with the arguments and waits for it; X events reach the
// program's windows through the main loop afterwards.
inline void Xdo(const std::string& args)
{
    // Our own requests (map, move) reach the server before xdotool acts.
    gdk_display_sync(gdk_display_get_default());
    std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    (void)rc;
    gdk_display_sync(gdk_display_get_default());
}

// A pixel of the screen as 0xRRGGBB.
inline uint32_t ScreenPixel(int x, int y)
{
    gdk_display_sync(gdk_display_get_default());
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    if (!pb)
        return 0xFFFFFFFFu;
    const guchar* p = gdk_pixbuf_get_pixels(pb);
    uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    g_object_unref(pb);
    return v;
}

// Paints the root window in one colour, so that what no window covers is known.
inline void SetRootColor(uint32_t rgb)
{
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Window root = DefaultRootWindow(dpy);
    XSetWindowBackground(dpy, root, rgb);
    XClearWindow(dpy, root);
    XSync(dpy, 0);
}

// Whether the window is on the screen.
inline bool WindowMapped(HWND hWnd)
{
    GtkWidget* window = UIGetGtkWindow(hWnd);
    return window && gtk_widget_get_mapped(window);
}

// Gives the window the keyboard, as a click on it would.
inline void FocusForKeys(HWND hWnd)
{
    Xdo("windowfocus --sync " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(UIGetGtkWindow(hWnd)))));
}

inline bool Near(uint32_t a, uint32_t b, int tolerance = 8)
{
    for (int shift = 0; shift <= 16; shift += 8) {
        int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        if (std::abs(ca - cb) > tolerance)
            return false;
    }
    return true;
}

}  // namespace guitest
