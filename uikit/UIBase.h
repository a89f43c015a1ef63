// Window handles, window messages and timers of the UI kit. On Windows they
// are the system's own (from <windows.h>); elsewhere the kit provides them on
// the GLib main loop, declared below. Every call here belongs to the main
// thread except PostMessage, PostMessageA and IsWindow, which may be called
// from any thread.
#pragma once

#include "NativeWindow.h"
#include "ShowCommands.h"

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
// <windows.h> names SendMessage and PostMessage as macros for the A or W
// function; the kit's window class has members of those names, and a macro
// renaming them would hide the system's functions inside every window's code.
// Texts are UTF-8 (the process code page), so the A functions serve.
#undef SendMessage
#undef PostMessage
inline LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return SendMessageA(hWnd, msg, wParam, lParam);
}
inline BOOL PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return PostMessageA(hWnd, msg, wParam, lParam);
}
#else

typedef struct UIWindowHandle_* HWND;  // opaque; never reused after the window is gone
typedef struct UIInstanceHandle_* HINSTANCE;
typedef struct UIMenuHandle_* HMENU;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef int BOOL;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef uint16_t WORD;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

struct RECT {
    int left, top, right, bottom;
};
struct POINT {
    int x, y;
};
struct SIZE {
    int cx, cy;
};

// Messages.
enum : UINT {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_MOVE = 0x0003,
    WM_SIZE = 0x0005,
    WM_SETFOCUS = 0x0007,
    WM_SETTEXT = 0x000C,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_NCHITTEST = 0x0084,
    WM_KEYDOWN = 0x0100,
    WM_INITDIALOG = 0x0110,
    WM_TIMER = 0x0113,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_USER = 0x0400,
};

// Key and button flags of mouse messages (wParam).
enum : WPARAM {
    MK_LBUTTON = 0x0001,
    MK_RBUTTON = 0x0002,
    MK_SHIFT = 0x0004,
    MK_CONTROL = 0x0008,
    MK_MBUTTON = 0x0010,
};

// Virtual key codes of WM_KEYDOWN (wParam).
enum : WPARAM {
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_F4 = 0x73,
};

// WM_SIZE kinds (wParam): a minimised window was restored (by the window
// manager, say from the taskbar), or it was minimised.
enum : WPARAM { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1 };

enum : int { HTCLIENT = 1 };
enum : int { IDOK = 1, IDCANCEL = 2 };
enum : int { SM_CXSCREEN = 0, SM_CYSCREEN = 1 };

// Window styles the kit knows about.
enum : DWORD {
    WS_POPUP = 0x80000000u,
    WS_VISIBLE = 0x10000000u,
    WS_EX_LAYERED = 0x00080000u,
};

#define CW_USEDEFAULT (static_cast<int>(0x80000000u))

#define LOWORD(l) (static_cast<WORD>(static_cast<uintptr_t>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<uintptr_t>(l) >> 16) & 0xFFFF))
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))
#define MAKELPARAM(l, h)                                                                 \
    (static_cast<LPARAM>(static_cast<DWORD>((static_cast<DWORD>(static_cast<WORD>(l))) | \
                                            (static_cast<DWORD>(static_cast<WORD>(h)) << 16))))

// A dialog procedure: TRUE = the message was handled.
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

// --- any thread -----------------------------------------------------------

// Queues a message for the window; it is delivered on the main thread in the
// order posted. A message to a window that is gone by delivery time is
// dropped. Returns FALSE when the handle is not a window now.
BOOL PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
inline BOOL PostMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return PostMessage(hWnd, msg, wParam, lParam);
}
// TRUE while the handle names a window that has not been destroyed.
BOOL IsWindow(HWND hWnd);

// --- main thread ------------------------------------------------------------

// Queues WM_QUIT with the exit code; the innermost message loop ends on it.
void PostQuitMessage(int exitCode);
// Delivers a message to the window's handler at once and returns its result.
LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Starts or restarts (same window and id) a timer that delivers WM_TIMER with
// wParam = id every elapseMs milliseconds until KillTimer or the window's end.
// Only a null timer procedure is supported. Returns the id, 0 on failure.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hWnd, UINT_PTR id);

BOOL DestroyWindow(HWND hWnd);
// SW_HIDE, SW_SHOWNORMAL, SW_SHOW, SW_SHOWNOACTIVATE, SW_MINIMIZE. Minimising
// a window also hides the visible windows it owns; showing it again brings
// those back. Returns whether the window was visible before.
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);
BOOL UpdateWindow(HWND hWnd);
BOOL SetForegroundWindow(HWND hWnd);
// Outer rectangle in screen coordinates.
BOOL GetWindowRect(HWND hWnd, RECT* rect);
BOOL MoveWindow(HWND hWnd, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowTextA(HWND hWnd, const char* text);
// The state of a modifier key (VK_SHIFT) during the key or mouse event being
// handled: the high bit is set while it is held.
short GetKeyState(int virtualKey);
int GetSystemMetrics(int index);
// Mouse capture: the captured window receives the mouse messages wherever the
// pointer is, until ReleaseCapture.
HWND SetCapture(HWND hWnd);
BOOL ReleaseCapture();
HWND GetCapture();

// A borderless popup window driven by a dialog procedure, created from an
// extended dialog template (the 64-byte form: version 1, signature 0xFFFF,
// no controls). The window starts hidden unless the style has WS_VISIBLE. The
// procedure receives WM_INITDIALOG, WM_MOVE, mouse messages (client
// coordinates packed in lParam, MK_ flags in wParam), WM_CLOSE and posted
// messages; a close request it does not handle does nothing.
HWND CreateDialogIndirectParamA(HINSTANCE instance, const void* dialogTemplate, size_t templateSize,
                                HWND owner, DLGPROC dialogProc, LPARAM initParam);

#endif  // !_WIN32

// The system's own window behind a kit window's handle (the same HWND on
// Windows, the GTK toplevel on Linux), for the system's services that put a
// window over it or draw on it; null when the handle is not a window.
NativeWindow UIGetNativeWindow(HWND hWnd);

// Layout pixels as the system places the window: scaled by its monitor's DPI
// on Windows (the program is DPI aware), unchanged on GTK, which scales
// whole windows itself.
int UILayoutToWindow(HWND hWnd, int layoutPixels);
