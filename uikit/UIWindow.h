// Windows of the UI kit. CWindowWnd is a toplevel window with a handle and a
// message handler; WindowImplBase builds its controls from a layout of the
// skin archive and passes their notifications to Notify.
#pragma once

#include <string>

#include "UIBase.h"
#include "UIGraphics.h"
#include "UIManager.h"

class CWindowWnd
{
public:
    CWindowWnd();
    virtual ~CWindowWnd();  // destroys the window if it still exists
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // Creates the (hidden, borderless) window and sends it WM_CREATE. With an
    // owner the window stays above it and follows its minimising. Position and
    // size CW_USEDEFAULT: the window takes its own size (a layout's size).
    HWND Create(HWND hwndParent, const char* pstrName, DWORD dwStyle, DWORD dwExStyle, int x = CW_USEDEFAULT,
                int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT, HMENU hMenu = nullptr);
    // Centres the window over its owner, or on the screen without one.
    void CenterWindow();
    // Show with focus = SW_SHOWNORMAL, without = SW_SHOWNOACTIVATE; hide.
    void ShowWindow(bool bShow = true, bool bTakeFocus = true);
    // Shows the window and runs a nested message loop until the window is gone.
    // Returns the wParam of the WM_CLOSE to this window that this loop
    // delivered (0 when none). A WM_QUIT arriving meanwhile ends the loop and
    // is posted again for the outer loop.
    UINT ShowModal();
    // Posts WM_CLOSE with wParam = nRet.
    void Close(UINT nRet = IDOK);
    void ResizeClient(int cx, int cy);
    LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);

    // Every message of the window arrives here (WM_CREATE, WM_CLOSE,
    // WM_DESTROY, WM_TIMER, WM_KEYDOWN, posted messages...). The default
    // handling of WM_CLOSE destroys the window.
    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);

protected:
    virtual const char* GetWindowClassName() const = 0;
    // Called after the window is gone (its handle is no longer a window).
    virtual void OnFinalMessage(HWND hWnd) {}
    // Kit hooks: drawing of the window's canvas and the mouse on it
    // (kind: WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP, or WM_NULL when the
    // pointer left the window; client coordinates).
    virtual void PaintContent(UICanvas* canvas) {}
    virtual void CanvasMouse(UINT kind, int x, int y) {}

private:
    friend struct UIWindowAccess;
    HWND m_hWnd = nullptr;
};

class WindowImplBase : public CWindowWnd, public INotifyUI
{
public:
    WindowImplBase();
    ~WindowImplBase() override;

    // Called once the controls of the layout are built, during WM_CREATE.
    virtual void InitWindow() {}
    // Every control notification of the window. Default: nothing.
    void Notify(TNotifyUI& msg) override;

    // WM_CREATE: builds the controls from GetSkinFolder() + GetSkinFile(),
    // sizes the window to the layout and calls InitWindow.
    virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // WM_CLOSE. Default: not handled, so the window is destroyed.
    virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // Messages the kit does not handle itself (timers, WM_USER + n...). Set
    // bHandled to keep the default handling away.
    virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // Keys before the controls see them. Enter goes on to a focused edit box,
    // presses a focused button, and otherwise the default button
    // (GetDefaultButton). Escape cancels: Close(IDCANCEL). Returns TRUE when
    // the key was consumed.
    virtual LRESULT ResponseDefaultKeyEvent(WPARAM wParam);
    // The button Enter presses when no control has the focus. Default: the
    // paint manager's default button.
    virtual CControlUI* GetDefaultButton();

    // The kit's keys: Tab and Shift+Tab move the focus, Space presses the
    // focused button, the arrows move within the focused option's group,
    // Enter and Escape go to ResponseDefaultKeyEvent.
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

protected:
    void PaintContent(UICanvas* canvas) override;
    void CanvasMouse(UINT kind, int x, int y) override;
    virtual CDuiString GetSkinFolder() = 0;
    virtual CDuiString GetSkinFile() = 0;

    CPaintManagerUI m_PaintManager;
};
