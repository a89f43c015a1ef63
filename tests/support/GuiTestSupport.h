// Helpers for tests with real windows: the display, pumping the main loop,
// acting as the user through xdotool and reading the screen.
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
// Xlib's macros clash with GoogleTest's names.
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success
#endif

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "Resources.h"
#include "UIlib.h"

namespace guitest {

#ifdef _WIN32
// Thread timers of the test's main thread and what they call.
inline std::map<UINT_PTR, std::function<void()>>& LaterCalls()
{
    static std::map<UINT_PTR, std::function<void()>> calls;
    return calls;
}
inline void CALLBACK LaterFired(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    auto it = LaterCalls().find(id);
    if (it == LaterCalls().end())
        return;
    std::function<void()> fn = std::move(it->second);
    LaterCalls().erase(it);
    fn();
}
#endif

// Calls fn from inside whatever loop runs after ms milliseconds.
inline void Later(int ms, std::function<void()> fn)
{
#ifdef _WIN32
    UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(ms), LaterFired);
    ASSERT_NE(id, 0u);
    LaterCalls()[id] = std::move(fn);
#else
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
#endif
}

// Hands the skin archive compiled into the program to the kit.
inline void UseSkin()
{
    ResourceBlock zip{nullptr, 0};
    ASSERT_TRUE(FindResourceBlock(IDR_SKIN_ZIP, RES_TYPE_ZIP, &zip));
    CPaintManagerUI::SetResourceZip(zip.data, static_cast<unsigned>(zip.size));
    ResourceBlock zip2x{nullptr, 0};
    ASSERT_TRUE(FindResourceBlock(IDR_SKIN_ZIP_2X, RES_TYPE_ZIP, &zip2x));
    CPaintManagerUI::SetResourceZip2x(zip2x.data, static_cast<unsigned>(zip2x.size));
}

#ifdef _WIN32
// Wine runs the program on an X display, which the tests drive with xdotool.
inline bool UnderWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#endif

// True when a display can be used; tests skip themselves otherwise.
inline bool HaveDisplay()
{
    static const bool ok = [] {
#ifdef _WIN32
        const char* d = std::getenv("DISPLAY");
        return GetSystemMetrics(SM_CXSCREEN) > 0 && (!UnderWine() || (d && *d));
#else
        const char* d = std::getenv("DISPLAY");
        return d && *d && gtk_init_check(nullptr, nullptr);
#endif
    }();
    return ok;
}

#define REQUIRE_DISPLAY()                                   \
    do {                                                    \
        if (!guitest::HaveDisplay())                        \
            GTEST_SKIP() << "no X display (DISPLAY unset)"; \
    } while (0)

// Delivers what is waiting for the main thread, as the kit's loop would.
inline void DeliverPending()
{
#ifdef _WIN32
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Not this loop's: left for the next real message loop.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (CPaintManagerUI::PreTranslateMessage(&msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
#else
    while (g_main_context_iteration(nullptr, FALSE)) {}
#endif
}

// Runs the main loop until pred holds or the time is up; returns pred().
inline bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return pred();
        DeliverPending();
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
#ifdef _WIN32
    bool timedOut = false;
    UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(ms), LaterFired);
    LaterCalls()[timer] = [&timedOut] {
        timedOut = true;
        PostQuitMessage(0);
    };
    CPaintManagerUI::MessageLoop();
    if (!timedOut) {
        // The loop ended first: the call must not run later on a gone frame.
        KillTimer(nullptr, timer);
        LaterCalls().erase(timer);
    }
    return !timedOut;
#else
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
#endif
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
#ifdef _WIN32
    // Under Wine a Windows program can start the Linux program directly (a
    // shell would be cmd.exe). Waiting has a bound so a stuck tool cannot hang
    // the test.
    GdiFlush();
    std::string cmd = "/usr/bin/xdotool " + args;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, 20000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
#else
    // Our own requests (map, move) reach the server before xdotool acts.
    gdk_display_sync(gdk_display_get_default());
    std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    (void)rc;
    gdk_display_sync(gdk_display_get_default());
#endif
}

#ifdef _WIN32
// A pixel of the screen as 0xRRGGBB.
inline uint32_t ScreenPixel(int x, int y)
{
    HDC screen = GetDC(nullptr);
    COLORREF c = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    if (c == CLR_INVALID)
        return 0xFFFFFFFFu;
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
           GetBValue(c);
}
#else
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
#endif

#ifndef _WIN32
// The GTK toplevel behind a kit window.
inline GtkWidget* GtkToplevel(HWND hWnd)
{
    return reinterpret_cast<GtkWidget*>(UIGetNativeWindow(hWnd));
}
#endif

// Whether the window is on the screen.
inline bool WindowMapped(HWND hWnd)
{
#ifdef _WIN32
    return IsWindowVisible(hWnd);
#else
    GtkWidget* window = GtkToplevel(hWnd);
    return window && gtk_widget_get_mapped(window);
#endif
}

// Gives the window the keyboard, as a click on it would.
inline void FocusForKeys(HWND hWnd)
{
#ifdef _WIN32
    SetForegroundWindow(hWnd);
    PumpUntil([hWnd] { return GetForegroundWindow() == hWnd; }, 3000);
#else
    Xdo("windowfocus --sync " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(GtkToplevel(hWnd)))));
#endif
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
