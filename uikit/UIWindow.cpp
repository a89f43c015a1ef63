// Kit windows: the parts every system shares (the window object's calls, the
// layout-built window and its keys).

#include "UIInternal.h"
#include "UIWindow.h"

using namespace uikit;

// Carries out the kit's window operations by handle and turns a window's messages into calls on
// its controls. WindowImplBase::HandleMessage tries the built-in handler of a message first, then
// HandleCustomMessage, then the default handling; a handler passes a message on by clearing
// bHandled. WM_CREATE loads the layout, sizes the window, sets the notifier and calls InitWindow,
// in that order. Drawing and mouse input of the canvas go straight to the paint manager, which
// also keeps the focus that the key handling asks for.
CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd()
{
    // Only the kit's part of the window is torn down here: the subclass is gone.
    DestroyWithoutObject(m_hWnd);
}

void CWindowWnd::ResizeClient(int cx, int cy)
{
    RECT rc;
    if (!GetWindowRect(m_hWnd, &rc))
        return;
    SizeCanvas(m_hWnd, cx, cy);
    // The rectangle read above supplies the corner, so the window keeps its place and only its
    // size changes.
    const SIZE size = WindowSizeFor(m_hWnd, cx, cy);
    ::MoveWindow(m_hWnd, rc.left, rc.top, size.cx, size.cy, TRUE);
}

void CWindowWnd::CenterWindow()
{
    RECT rc;
    if (!GetWindowRect(m_hWnd, &rc))
        return;
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    HWND owner = OwnerOf(m_hWnd);
    RECT ownerRc;
    // A hidden owner does not count: the window is then centred on the screen.
    if (owner && GetWindowRect(owner, &ownerRc) && IsWindowVisible(owner))
        area = ownerRc;
    // With an owner from 100 to 900 and a window 300 wide, x is 100 + (800 - 300) / 2 = 350.
    int x = area.left + (area.right - area.left - w) / 2;
    int y = area.top + (area.bottom - area.top - h) / 2;
    // Keep the window on the screen.
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    if (x + w > sw)
        x = sw - w;
    if (y + h > sh)
        y = sh - h;
    // The left and top checks come last, so a window larger than the screen keeps its top left
    // corner in view: width 1200 on a screen of 1024 gives -176 above, then 0 here.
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
    // Asked before the window is shown, since showing it can move the keyboard to it.
    HWND before = KeyboardWindow();
    ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
    UINT result = RunModalLoop(m_hWnd);
    // Whatever closed it (a button, Enter, Escape), the keyboard goes back to
    // the window that had it, so what the player types next lands where it did.
    if (before != m_hWnd)
        GiveKeyboardTo(before);
    return result;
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

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return DefaultMessage(m_hWnd, uMsg, wParam, lParam);
}

// --- WindowImplBase -----------------------------------------------------------

WindowImplBase::WindowImplBase() = default;
WindowImplBase::~WindowImplBase()
{
    // Tear the window down while the paint manager still exists.
    DestroyWithoutObject(GetHWND());
}

void WindowImplBase::Notify(TNotifyUI&) {}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    bHandled = TRUE;
    m_PaintManager.Init(GetHWND());
    std::string xml;
    std::string name = GetSkinFolder() + GetSkinFile();
    // When the layout can't be read or built, InitWindow still runs, so it must be ready for
    // FindControl to return null.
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
    // The whole window counts as client area, so no part of it acts as a caption or sizing border
    // unless a derived class answers otherwise.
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
    // The cast of a null control is null too, so callers may pass the focus without testing it.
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
        // The default button is tried only when nothing has the focus; a focused control that is
        // not a button leaves Enter unconsumed.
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
    case WM_SETFOCUS:
        // The window got the keyboard back (activated again, say): the edit
        // box that had it takes it again.
        if (auto* edit = dynamic_cast<CEditUI*>(m_PaintManager.GetFocus()))
            edit->SetFocus();
        bHandled = FALSE;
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
        // Arrows move within a group of options; anywhere else (an edit
        // box's cursor) they are left alone.
        if ((wParam == VK_LEFT || wParam == VK_UP || wParam == VK_RIGHT || wParam == VK_DOWN) &&
            m_PaintManager.MoveInGroup(wParam == VK_RIGHT || wParam == VK_DOWN))
            return TRUE;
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

void WindowImplBase::PaintContent(UICanvas* canvas)
{
    m_PaintManager.Paint(canvas);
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
    RunMessageLoop();
}
