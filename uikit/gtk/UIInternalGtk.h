// Kit-internal, GTK side: the registry of window handles shared by the
// backend's units.
#pragma once

#include <gtk/gtk.h>

#include <map>

#include "UIInternal.h"

namespace uikit {

struct WindowRec {
    HWND hwnd = nullptr;
    GtkWidget* window = nullptr;         // the GTK toplevel
    GtkWidget* fixed = nullptr;          // kit windows: the container of the canvas and the entries
    GtkWidget* canvas = nullptr;         // kit windows: the drawing area of the controls
    CWindowWnd* wnd = nullptr;           // kit window object, or null for a dialog
    CPaintManagerUI* manager = nullptr;  // kit windows: the controls, for screen readers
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
// The drawing area of a kit window's controls, whose accessible object
// presents them to screen readers (UIAccessGtk.cpp), and the window it
// belongs to.
GtkWidget* NewCanvas();
void SetCanvasWindow(GtkWidget* canvas, HWND hWnd);
// Font families tried in order for the layouts' font.
const char* FontFamilies(const char* requested);

// The drawing types of UIGraphics.h as GTK's: the canvas is a cairo context,
// a picture a GdkPixbuf, the font a Pango font description.
inline cairo_t* CairoOf(UICanvas* canvas)
{
    return reinterpret_cast<cairo_t*>(canvas);
}
inline UICanvas* CanvasOf(cairo_t* cr)
{
    return reinterpret_cast<UICanvas*>(cr);
}
inline GdkPixbuf* PixbufOf(const UIPicture* picture)
{
    return reinterpret_cast<GdkPixbuf*>(const_cast<UIPicture*>(picture));
}
inline UIPicture* PictureOf(GdkPixbuf* pixbuf)
{
    return reinterpret_cast<UIPicture*>(pixbuf);
}
inline PangoFontDescription* PangoFontOf(const UIFont* font)
{
    return reinterpret_cast<PangoFontDescription*>(const_cast<UIFont*>(font));
}
inline UIFont* FontOf(PangoFontDescription* font)
{
    return reinterpret_cast<UIFont*>(font);
}

}  // namespace uikit
