// Kit windows: a borderless GTK toplevel with a canvas for the controls.

#include <gtk/gtk.h>

#include "UIInternal.h"
#include "UIWindow.h"

namespace uikit {
void RunMessageLoop();
UINT RunModalLoop(HWND hWnd);
}  // namespace uikit

using namespace uikit;

namespace {

gboolean OnCanvasDraw(GtkWidget*, cairo_t* cr, gpointer data)
{
    HWND hwnd = static_cast<HWND>(data);
    WindowRec* rec = FindRec(hwnd);
    if (rec && rec->wnd)
        UIWindowAccess::Paint(rec->wnd, cr);
    return TRUE;
}

gboolean OnCanvasButton(GtkWidget*, GdkEventButton* event, gpointer data)
{
    if (event->button != 1)
        return FALSE;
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
    if (event->mode != GDK_CROSSING_NORMAL)
        return FALSE;
    WindowRec* rec = FindRec(static_cast<HWND>(data));
    if (rec && rec->wnd)
        UIWindowAccess::Mouse(rec->wnd, WM_NULL, -1, -1);
    return FALSE;
}

}  // namespace

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd()
{
    if (IsWindow(m_hWnd)) {
        // Only the kit's part of the window is torn down here: the subclass is gone.
        WindowRec* rec = FindRec(m_hWnd);
        if (rec)
            rec->wnd = nullptr;
        DestroyWindow(m_hWnd);
    }
}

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
    GtkWidget* canvas = gtk_drawing_area_new();
    gtk_widget_add_events(canvas, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                      GDK_LEAVE_NOTIFY_MASK);
    gtk_fixed_put(GTK_FIXED(fixed), canvas, 0, 0);
    gtk_container_add(GTK_CONTAINER(window), fixed);
    gtk_widget_show_all(fixed);

    HWND hwnd = RegisterWindow(window, this, nullptr, hwndParent);
    UIWindowAccess::Attach(this, hwnd, window, fixed, canvas);
    WindowRec* rec = FindRec(hwnd);
    ConnectToplevel(rec);
    g_signal_connect(canvas, "draw", G_CALLBACK(OnCanvasDraw), hwnd);
    g_signal_connect(canvas, "button-press-event", G_CALLBACK(OnCanvasButton), hwnd);
    g_signal_connect(canvas, "button-release-event", G_CALLBACK(OnCanvasButton), hwnd);
    g_signal_connect(canvas, "motion-notify-event", G_CALLBACK(OnCanvasMotion), hwnd);
    g_signal_connect(canvas, "leave-notify-event", G_CALLBACK(OnCanvasLeave), hwnd);

    int w = cx == CW_USEDEFAULT ? 1 : cx, h = cy == CW_USEDEFAULT ? 1 : cy;
    int px = x == CW_USEDEFAULT ? 0 : x, py = y == CW_USEDEFAULT ? 0 : y;
    ::MoveWindow(hwnd, px, py, w, h, FALSE);
    gtk_widget_realize(window);
    (void)dwStyle;
    (void)dwExStyle;
    if (HandleMessage(WM_CREATE, 0, 0) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    return m_hWnd;
}

void CWindowWnd::ResizeClient(int cx, int cy)
{
    RECT rc;
    if (!GetWindowRect(m_hWnd, &rc))
        return;
    gtk_widget_set_size_request(m_gtkCanvas, cx, cy);
    ::MoveWindow(m_hWnd, rc.left, rc.top, cx, cy, TRUE);
}

void CWindowWnd::CenterWindow()
{
    RECT rc;
    if (!GetWindowRect(m_hWnd, &rc))
        return;
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    WindowRec* rec = FindRec(m_hWnd);
    RECT ownerRc;
    if (rec && rec->owner && GetWindowRect(rec->owner, &ownerRc) && IsWindowVisible(rec->owner))
        area = ownerRc;
    int x = area.left + (area.right - area.left - w) / 2;
    int y = area.top + (area.bottom - area.top - h) / 2;
    // Keep the window on the screen.
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    if (x + w > sw)
        x = sw - w;
    if (y + h > sh)
        y = sh - h;
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    ::MoveWindow(m_hWnd, x, y, w, h, FALSE);
}

void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus)
{
    ::ShowWindow(m_hWnd, bShow ? (bTakeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT CWindowWnd::ShowModal()
{
    if (!IsWindow(m_hWnd))
        return 0;
    ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
    return RunModalLoop(m_hWnd);
}

void CWindowWnd::Close(UINT nRet)
{
    ::PostMessage(m_hWnd, WM_CLOSE, nRet, 0);
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessage(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessage(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM, LPARAM)
{
    if (uMsg == WM_CLOSE)
        DestroyWindow(m_hWnd);
    return 0;
}

// --- WindowImplBase -----------------------------------------------------------

WindowImplBase::WindowImplBase() = default;
WindowImplBase::~WindowImplBase()
{
    // Tear the window down while the paint manager still exists.
    if (IsWindow(GetHWND())) {
        WindowRec* rec = FindRec(GetHWND());
        if (rec)
            rec->wnd = nullptr;
        DestroyWindow(GetHWND());
    }
}

void WindowImplBase::Notify(TNotifyUI&) {}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    bHandled = TRUE;
    m_PaintManager.Init(GetHWND(), GetGtkFixed(), GetGtkCanvas());
    std::string xml;
    std::string name = GetSkinFolder() + GetSkinFile();
    if (CPaintManagerUI::LoadResource(name, &xml) && m_PaintManager.LoadLayout(xml)) {
        SIZE size = m_PaintManager.GetInitSize();
        if (size.cx > 0 && size.cy > 0)
            ResizeClient(size.cx, size.cy);
    }
    m_PaintManager.AddNotifier(this);
    InitWindow();
    return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    bHandled = TRUE;
    return HTCLIENT;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    bHandled = FALSE;
    return 0;
}

namespace {
// Presses a button as a click would; false for anything else.
bool PressButton(CControlUI* control)
{
    auto* button = dynamic_cast<CButtonUI*>(control);
    if (!button)
        return false;
    button->Activate();
    return true;
}
}  // namespace

LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM wParam)
{
    if (wParam == VK_RETURN) {
        CControlUI* focus = m_PaintManager.GetFocus();
        if (dynamic_cast<CEditUI*>(focus))
            return FALSE;  // the box's own "return"
        return PressButton(focus ? focus : GetDefaultButton());
    }
    if (wParam == VK_ESCAPE) {
        Close(IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

CControlUI* WindowImplBase::GetDefaultButton()
{
    return m_PaintManager.GetDefaultButton();
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    BOOL bHandled = TRUE;
    LRESULT lRes = 0;
    switch (uMsg) {
    case WM_CREATE:
        lRes = OnCreate(uMsg, wParam, lParam, bHandled);
        break;
    case WM_CLOSE:
        lRes = OnClose(uMsg, wParam, lParam, bHandled);
        break;
    case WM_DESTROY:
        lRes = OnDestroy(uMsg, wParam, lParam, bHandled);
        break;
    case WM_NCHITTEST:
        lRes = OnNcHitTest(uMsg, wParam, lParam, bHandled);
        break;
    case WM_KEYDOWN:
        if (wParam == VK_RETURN || wParam == VK_ESCAPE)
            return ResponseDefaultKeyEvent(wParam);
        if (wParam == VK_TAB)
            return m_PaintManager.MoveFocus(!(GetKeyState(VK_SHIFT) & 0x8000));
        if (wParam == VK_SPACE) {
            CControlUI* focus = m_PaintManager.GetFocus();
            return !dynamic_cast<CEditUI*>(focus) && PressButton(focus);
        }
        bHandled = FALSE;
        break;
    default:
        bHandled = FALSE;
        break;
    }
    if (bHandled)
        return lRes;
    lRes = HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    if (bHandled)
        return lRes;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

void WindowImplBase::PaintContent(cairo_t* cr)
{
    m_PaintManager.Paint(cr);
}

void WindowImplBase::CanvasMouse(UINT kind, int x, int y)
{
    switch (kind) {
    case WM_LBUTTONDOWN:
        m_PaintManager.OnMouseDown(x, y);
        break;
    case WM_LBUTTONUP:
        m_PaintManager.OnMouseUp(x, y);
        break;
    case WM_MOUSEMOVE:
        m_PaintManager.OnMouseMove(x, y);
        break;
    default:
        m_PaintManager.OnMouseLeaveWindow();
        break;
    }
}

// --- CPaintManagerUI statics ---------------------------------------------------

void CPaintManagerUI::MessageLoop()
{
    if (!EnsureGtk())
        return;
    RunMessageLoop();
}
