// Kit-internal: the registry of window handles shared by the kit's units.
#pragma once

#include <gtk/gtk.h>

#include <map>

#include "UIBase.h"
#include "UIWindow.h"

// Access to CWindowWnd's private parts for the kit's units.
struct UIWindowAccess {
    static void Attach(CWindowWnd* wnd, HWND hWnd, GtkWidget* window, GtkWidget* fixed, GtkWidget* canvas)
    {
        wnd->m_hWnd = hWnd;
        wnd->m_gtkWindow = window;
        wnd->m_gtkFixed = fixed;
        wnd->m_gtkCanvas = canvas;
    }
    static void Detach(CWindowWnd* wnd) { Attach(wnd, nullptr, nullptr, nullptr, nullptr); }
    static void Final(CWindowWnd* wnd, HWND hWnd) { wnd->OnFinalMessage(hWnd); }
    static void Paint(CWindowWnd* wnd, cairo_t* cr) { wnd->PaintContent(cr); }
    static void Mouse(CWindowWnd* wnd, UINT kind, int x, int y) { wnd->CanvasMouse(kind, x, y); }
};

namespace uikit {

struct WindowRec {
    HWND hwnd = nullptr;
    GtkWidget* window = nullptr;  // the GTK toplevel
    CWindowWnd* wnd = nullptr;    // kit window object, or null for a dialog
    DLGPROC dlgProc = nullptr;
    HWND owner = nullptr;
    RECT rect{0, 0, 0, 0};  // outer rectangle on the screen
    bool shown = false;     // shown by ShowWindow (may still be hidden by a minimised owner)
    bool minimized = false;
    bool destroying = false;
    std::map<UINT_PTR, guint> timers;
};

// Initialises GTK once (on the calling thread, which becomes the kit's main
// thread). False when no display can be opened.
bool EnsureGtk();
bool IsMainThread();
HWND RegisterWindow(GtkWidget* window, CWindowWnd* wnd, DLGPROC proc, HWND owner);
WindowRec* FindRec(HWND hWnd);
// Connects the handlers every toplevel of the kit shares (keys, close
// requests, moves by the window manager).
void ConnectToplevel(WindowRec* rec);
// Font families tried in order for the layouts' font.
const char* FontFamilies(const char* requested);

}  // namespace uikit
