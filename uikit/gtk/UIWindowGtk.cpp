// Kit windows on GTK: a borderless toplevel with a drawing area for the
// controls, inside a fixed container that also holds the edit boxes' entries.

#include <gtk/gtk.h>

#include "UIInternalGtk.h"
#include "UIWindow.h"

using namespace uikit;

namespace {

gboolean OnCanvasDraw(GtkWidget*, cairo_t* cr, gpointer data)
{
    HWND hwnd = static_cast<HWND>(data);
    // The handlers carry the handle, not the record, and look it up at each event, so an event for
    // a window no longer registered does nothing.
    WindowRec* rec = FindRec(hwnd);
    if (rec && rec->wnd)
        UIWindowAccess::Paint(rec->wnd, CanvasOf(cr));
    return TRUE;
}

gboolean OnCanvasButton(GtkWidget*, GdkEventButton* event, gpointer data)
{
    if (event->button != 1)
        return FALSE;
    // GTK sends a double click's extra event besides the ordinary presses. It is swallowed here,
    // so a double click reaches the window as two downs and two ups, not three downs.
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE)
        return TRUE;
    WindowRec* rec = FindRec(static_cast<HWND>(data));
    if (rec && rec->wnd)
        UIWindowAccess::Mouse(rec->wnd, event->type == GDK_BUTTON_PRESS ? WM_LBUTTONDOWN : WM_LBUTTONUP,
                              static_cast<int>(event->x), static_cast<int>(event->y));
    return TRUE;
}

gboolean OnCanvasMotion(GtkWidget*, GdkEventMotion* event, gpointer data)
{
    WindowRec* rec = FindRec(static_cast<HWND>(data));
    if (rec && rec->wnd)
        UIWindowAccess::Mouse(rec->wnd, WM_MOUSEMOVE, static_cast<int>(event->x), static_cast<int>(event->y));
    return TRUE;
}

gboolean OnCanvasLeave(GtkWidget*, GdkEventCrossing* event, gpointer data)
{
    // Grabs also produce leave events though the pointer has not moved away; only a real crossing
    // counts.
    if (event->mode != GDK_CROSSING_NORMAL)
        return FALSE;
    WindowRec* rec = FindRec(static_cast<HWND>(data));
    // No control needs to be named: the point (-1, -1) lies outside the canvas, whose coordinates
    // start at 0.
    if (rec && rec->wnd)
        UIWindowAccess::Mouse(rec->wnd, WM_NULL, -1, -1);
    return FALSE;
}

}  // namespace

HWND CWindowWnd::Create(HWND hwndParent, const char* pstrName, DWORD dwStyle, DWORD dwExStyle, int x, int y,
                        int cx, int cy, HMENU)
{
    if (m_hWnd || !EnsureGtk())
        return nullptr;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_title(GTK_WINDOW(window), pstrName ? pstrName : "");
    gtk_window_set_role(GTK_WINDOW(window), GetWindowClassName());
    GtkWidget* fixed = gtk_fixed_new();
    GtkWidget* canvas = NewCanvas();
    gtk_widget_add_events(canvas, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                      GDK_LEAVE_NOTIFY_MASK);
    // The canvas goes in first because the container draws its children in order; entries added
    // later appear above it.
    gtk_fixed_put(GTK_FIXED(fixed), canvas, 0, 0);
    gtk_container_add(GTK_CONTAINER(window), fixed);
    // Only the content is shown here; the toplevel itself stays hidden.
    gtk_widget_show_all(fixed);

    HWND hwnd = RegisterWindow(window, this, nullptr, hwndParent);
    UIWindowAccess::Attach(this, hwnd);
    WindowRec* rec = FindRec(hwnd);
    // Filled in before WM_CREATE is handled below: CEditUI::OnAttach gives up on a window whose
    // record has no container.
    rec->fixed = fixed;
    rec->canvas = canvas;
    SetCanvasWindow(canvas, hwnd);
    ConnectToplevel(rec);
    g_signal_connect(canvas, "draw", G_CALLBACK(OnCanvasDraw), hwnd);
    g_signal_connect(canvas, "button-press-event", G_CALLBACK(OnCanvasButton), hwnd);
    g_signal_connect(canvas, "button-release-event", G_CALLBACK(OnCanvasButton), hwnd);
    g_signal_connect(canvas, "motion-notify-event", G_CALLBACK(OnCanvasMotion), hwnd);
    g_signal_connect(canvas, "leave-notify-event", G_CALLBACK(OnCanvasLeave), hwnd);

    // Each default is replaced on its own: a default width with a height of 300 gives 1 by 300.
    int w = cx == CW_USEDEFAULT ? 1 : cx, h = cy == CW_USEDEFAULT ? 1 : cy;
    int px = x == CW_USEDEFAULT ? 0 : x, py = y == CW_USEDEFAULT ? 0 : y;
    ::MoveWindow(hwnd, px, py, w, h, FALSE);
    gtk_widget_realize(window);
    (void)dwStyle;
    (void)dwExStyle;
    // A handler refuses the window by answering -1; it is then destroyed and the caller gets null.
    if (HandleMessage(WM_CREATE, 0, 0) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    return m_hWnd;
}

namespace uikit {

HWND OwnerOf(HWND hWnd)
{
    WindowRec* rec = FindRec(hWnd);
    return rec ? rec->owner : nullptr;
}

LRESULT DefaultMessage(HWND hWnd, UINT msg, WPARAM, LPARAM)
{
    if (msg == WM_CLOSE)
        DestroyWindow(hWnd);
    return 0;
}

void SizeCanvas(HWND hWnd, int width, int height)
{
    WindowRec* rec = FindRec(hWnd);
    // The toplevel is not resizable, so GTK sizes it from what its content requests, and this
    // request counts towards that.
    if (rec && rec->canvas)
        gtk_widget_set_size_request(rec->canvas, width, height);
}

SIZE WindowSizeFor(HWND, int width, int height)
{
    // The toplevel is undecorated, so no frame is added: 400 by 300 of content needs a window of
    // 400 by 300.
    return {width, height};
}

int PictureScale(HWND hWnd)
{
    // A factor of 3 also gives 2, and an unknown window gives 1.
    WindowRec* rec = FindRec(hWnd);
    // GTK scales by whole numbers (GDK_SCALE): 2 and more take the 2x set.
    return rec && rec->window && gtk_widget_get_scale_factor(rec->window) >= 2 ? 2 : 1;
}

void InvalidateCanvas(HWND hWnd)
{
    WindowRec* rec = FindRec(hWnd);
    // This only schedules a redraw; the painting happens later, when GTK calls OnCanvasDraw.
    if (rec && rec->canvas)
        gtk_widget_queue_draw(rec->canvas);
}

void FocusCanvas(HWND hWnd)
{
    WindowRec* rec = FindRec(hWnd);
    if (rec && rec->canvas) {
        // A drawing area does not accept focus by default, and the grab would have no effect
        // without this. The grab takes the keyboard away from an entry that had it.
        gtk_widget_set_can_focus(rec->canvas, TRUE);
        gtk_widget_grab_focus(rec->canvas);
    }
}

}  // namespace uikit

int UILayoutToWindow(HWND, int layoutPixels)
{
    // GTK applies the display's scale itself, so layout and window pixels are the same here.
    return layoutPixels;
}
