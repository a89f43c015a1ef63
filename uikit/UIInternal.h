// Kit-internal: what the shared units of the kit (UIWindow.cpp, UIManager.cpp,
// UIControl.cpp) need from each other and from the system's backend.
//
// A backend lives in a folder of its own (gtk/, win32/) with an internal
// header for what its units share, and defines:
//   - the uikit:: functions marked "backend" below: message loops, the
//     canvas of a kit window, fonts, text and pictures on the canvas, the
//     controls as a screen reader sees them;
//   - what UIGraphics.h's canvas, picture and font are, and its pictures:
//     DecodePicture, ReleasePicture, PictureSize, PicturePixel;
//   - UIGetNativeWindow of UIBase.h, and the window functions declared there
//     wherever the system does not provide them (PostMessage, SetTimer,
//     ShowWindow, CreateDialogIndirectParamA...);
//   - CWindowWnd::Create (UIWindow.h): the toplevel with its canvas, wired to
//     UIWindowAccess below;
//   - CEditUI's system entry (UIControl.h): CEditUI::Impl, the constructor and
//     destructor, OnAttach, GetText, SetEntryText, SetVisible, Paint, SetFocus,
//     SystemEntry;
//     the entry calls NotifyUserChange and NotifyReturn;
//   - on Windows, CPaintManagerUI::PreTranslateMessage (UIManager.h).
// The build adds one backend's units to orvane_uikit (uikit/CMakeLists.txt).
#pragma once

#include <string>

#include "UIBase.h"
#include "UIControl.h"
#include "UIGraphics.h"
#include "UIWindow.h"

// Access to CWindowWnd's private parts for the kit's units.
struct UIWindowAccess {
    static void Attach(CWindowWnd* wnd, HWND hWnd) { wnd->m_hWnd = hWnd; }
    static void Detach(CWindowWnd* wnd) { wnd->m_hWnd = nullptr; }
    static void Final(CWindowWnd* wnd, HWND hWnd) { wnd->OnFinalMessage(hWnd); }
    static void Paint(CWindowWnd* wnd, UICanvas* canvas) { wnd->PaintContent(canvas); }
    static void Mouse(CWindowWnd* wnd, UINT kind, int x, int y) { wnd->CanvasMouse(kind, x, y); }
};

namespace uikit {

// --- shared helpers (UIControl.cpp) ---
// "l,t,r,b" of a layout attribute.
bool ParseLayoutRect(const char* value, RECT* rc);
// "#AARRGGBB" -> red, green, blue, alpha in 0..1.
bool ParseColor(const char* value, double rgba[4]);

// --- message loops (backend) ---
// Runs the message loop until WM_QUIT.
void RunMessageLoop();
// Runs a nested loop until hWnd is gone; returns the wParam of the WM_CLOSE
// to hWnd this loop delivered (0 when none). A WM_QUIT ends it and is posted
// again for the outer loop.
UINT RunModalLoop(HWND hWnd);
// The system's handling of a message the window's handler left alone (a
// close request destroys the window).
LRESULT DefaultMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The window's owner, or null.
HWND OwnerOf(HWND hWnd);
// The window that has the keyboard, or null.
HWND KeyboardWindow();
// Gives the keyboard back to a window that is still shown (it keeps its own
// focused control); nothing for a hidden or gone one.
void GiveKeyboardTo(HWND hWnd);
// Destroys a window whose kit object is being destroyed: the object hears
// nothing more (no WM_DESTROY to a half-destroyed subclass).
void DestroyWithoutObject(HWND hWnd);

// --- the canvas of a kit window (backend) ---
// A window size in layout pixels as the system's window takes it (Windows:
// scaled by the monitor's DPI; GTK scales the whole window itself).
SIZE WindowSizeFor(HWND hWnd, int width, int height);
// The canvas takes the window's new client size.
void SizeCanvas(HWND hWnd, int width, int height);
// Redraws the whole canvas on the next paint.
void InvalidateCanvas(HWND hWnd);
// The canvas takes the keyboard (away from an edit box).
void FocusCanvas(HWND hWnd);

// --- drawing (backend) ---
// The picture set the window is drawn from: 2 where it is shown at more than
// 1.5 device pixels per layout pixel, else 1.
int PictureScale(HWND hWnd);
UIFont* MakeFont(const char* family, int pixelSize);
void ReleaseFont(UIFont* font);
// The picture scaled to dest, drawn only inside clip.
void DrawPicture(UICanvas* canvas, const UIPicture* picture, const RECT& dest, const RECT& clip);
// Black text in the box: aligned, broken into lines at word boundaries when
// wrap (one line otherwise), whole lines only, the last one ellipsized when
// more was to come.
void DrawTextIn(UICanvas* canvas, const UIFont* font, const std::string& text, const RECT& box,
                UITextAlign align, bool wrap);
// Whether DrawTextIn would show the text whole.
bool TextFitsIn(const UIFont* font, const std::string& text, const RECT& box, UITextAlign align, bool wrap);
// The dotted frame of the focused button, inside the rectangle's edge.
void DrawFocusFrame(UICanvas* canvas, const RECT& rc);

// --- screen readers (backend) ---
// The controls of the window, which the backend presents as the accessible
// children of its canvas (null: none any more).
void SetAccessibleControls(HWND hWnd, CPaintManagerUI* manager);
// What changed about a control of the window; a null control: the set of
// controls itself (a layout was loaded).
void AccessibleChanged(HWND hWnd, CControlUI* control, UIAccessChange change);
// The window's own role or description changed (it became an alert, or its
// message changed).
void AccessibleWindowChanged(HWND hWnd);
// The control is being destroyed: its accessible object, if a screen reader
// still holds one, answers nothing more.
void ForgetAccessible(CControlUI* control);

}  // namespace uikit
