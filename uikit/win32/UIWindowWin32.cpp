// Kit windows on Windows: a borderless popup of a window class per kit
// window class, painted double-buffered, with the mouse routed to the
// controls and every message passed to the window object's handler.

#include <windows.h>
#include <windowsx.h>

#include <cmath>
#include <set>
#include <string>

#include "UIInternalWin32.h"
#include "UIWindow.h"
#include "WideText.h"

using namespace uikit;

namespace {

const wchar_t kObjectProp[] = L"OrvaneKitWindow";

LRESULT CALLBACK KitWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Registers the window class once per name.
bool EnsureClass(const std::wstring& name)
{
    static std::set<std::wstring> registered;
    if (registered.count(name))
        return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = KitWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = name.c_str();
    // No CS_DBLCLKS: a quick second click is a click like the first.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    registered.insert(name);
    return true;
}

void PaintWindow(HWND hwnd, CWindowWnd* wnd)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    int w = client.right - client.left, h = client.bottom - client.top;
    if (w > 0 && h > 0) {
        // Drawn off the screen first, so the window never shows half a frame.
        HDC memory = CreateCompatibleDC(dc);
        HBITMAP buffer = CreateCompatibleBitmap(dc, w, h);
        HGDIOBJ old = SelectObject(memory, buffer);
        FillRect(memory, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        // The controls are laid out in layout pixels: the canvas multiplies
        // them by the monitor's scale, so pictures of the 2x set land on
        // device pixels one to one and text is drawn at the scaled size.
        const double scale = WindowScale(hwnd);
        if (scale != 1.0) {
            SetGraphicsMode(memory, GM_ADVANCED);
            const XFORM scaled{static_cast<FLOAT>(scale), 0, 0, static_cast<FLOAT>(scale), 0, 0};
            SetWorldTransform(memory, &scaled);
        }
        UIWindowAccess::Paint(wnd, CanvasOf(memory));
        if (scale != 1.0) {
            ModifyWorldTransform(memory, nullptr, MWT_IDENTITY);
            SetGraphicsMode(memory, GM_COMPATIBLE);
        }
        BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
               ps.rcPaint.bottom - ps.rcPaint.top, memory, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
        SelectObject(memory, old);
        DeleteObject(buffer);
        DeleteDC(memory);
    }
    EndPaint(hwnd, &ps);
}

// The mouse on the canvas: capture from the press to the release, so a
// release outside still reaches the control the press started on.
bool RouteMouse(HWND hwnd, CWindowWnd* wnd, UINT msg, LPARAM lParam)
{
    // Device pixels back to layout pixels.
    const double scale = WindowScale(hwnd);
    int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    if (scale != 1.0) {
        x = static_cast<int>(std::floor(x / scale));
        y = static_cast<int>(std::floor(y / scale));
    }
    switch (msg) {
    case WM_LBUTTONDOWN:
        SetCapture(hwnd);
        UIWindowAccess::Mouse(wnd, WM_LBUTTONDOWN, x, y);
        return true;
    case WM_LBUTTONUP:
        if (GetCapture() == hwnd)
            ReleaseCapture();
        UIWindowAccess::Mouse(wnd, WM_LBUTTONUP, x, y);
        return true;
    case WM_MOUSEMOVE: {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&track);
        UIWindowAccess::Mouse(wnd, WM_MOUSEMOVE, x, y);
        return true;
    }
    case WM_MOUSELEAVE:
        UIWindowAccess::Mouse(wnd, WM_NULL, -1, -1);
        return true;
    default:
        return false;
    }
}

LRESULT CALLBACK KitWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE) {
        auto* wnd = static_cast<CWindowWnd*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetPropW(hwnd, kObjectProp, wnd);
        UIWindowAccess::Attach(wnd, hwnd);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    CWindowWnd* wnd = KitWindowObject(hwnd);
    if (!wnd)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    LRESULT result = 0;
    if (AccessibleMessage(hwnd, msg, wParam, lParam, &result))
        return result;
    switch (msg) {
    case WM_PAINT:
        PaintWindow(hwnd, wnd);
        return 0;
    case WM_ERASEBKGND:
        return 1;  // the paint covers everything
    case WM_DPICHANGED: {
        // Moved to a monitor of another scale: the size the system proposes
        // for it, drawn anew at the new scale.
        const RECT* proposed = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(hwnd, nullptr, proposed->left, proposed->top, proposed->right - proposed->left,
                     proposed->bottom - proposed->top, SWP_NOZORDER | SWP_NOACTIVATE);
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE:
        RouteMouse(hwnd, wnd, msg, lParam);
        return 0;
    case WM_COMMAND:
    case WM_CTLCOLOREDIT:
        if (EditParentMessage(msg, wParam, lParam, &result))
            return result;
        break;
    case WM_NCDESTROY:
        RemovePropW(hwnd, kObjectProp);
        UIWindowAccess::Detach(wnd);
        UIWindowAccess::Final(wnd, hwnd);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    default:
        break;
    }
    return wnd->HandleMessage(msg, wParam, lParam);
}

}  // namespace

namespace uikit {

CWindowWnd* KitWindowObject(HWND hWnd)
{
    return hWnd ? static_cast<CWindowWnd*>(GetPropW(hWnd, kObjectProp)) : nullptr;
}

void DetachKitWindow(HWND hWnd)
{
    RemovePropW(hWnd, kObjectProp);
}

void SizeCanvas(HWND, int, int)
{
    // A popup without a frame: the client area is the whole window.
}

double WindowScale(HWND hWnd)
{
    const UINT dpi = hWnd ? GetDpiForWindow(hWnd) : 0;
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

int ToDevice(HWND hWnd, int layoutPixels)
{
    return static_cast<int>(std::lround(layoutPixels * WindowScale(hWnd)));
}

SIZE WindowSizeFor(HWND hWnd, int width, int height)
{
    return {ToDevice(hWnd, width), ToDevice(hWnd, height)};
}

int PictureScale(HWND hWnd)
{
    return WindowScale(hWnd) > 1.5 ? 2 : 1;
}

void InvalidateCanvas(HWND hWnd)
{
    InvalidateRect(hWnd, nullptr, FALSE);
}

void FocusCanvas(HWND hWnd)
{
    ::SetFocus(hWnd);
}

}  // namespace uikit

HWND CWindowWnd::Create(HWND hwndParent, const char* pstrName, DWORD dwStyle, DWORD dwExStyle, int x, int y,
                        int cx, int cy, HMENU hMenu)
{
    if (m_hWnd)
        return nullptr;
    std::wstring className = WideFromUtf8(GetWindowClassName());
    if (!EnsureClass(className))
        return nullptr;
    // Borderless, hidden until shown, its children (edit boxes) left out of
    // the canvas's paint.
    DWORD style =
        (dwStyle & ~(WS_VISIBLE | WS_CHILD | WS_CAPTION | WS_THICKFRAME)) | WS_POPUP | WS_CLIPCHILDREN;
    int w = cx == CW_USEDEFAULT ? 1 : cx, h = cy == CW_USEDEFAULT ? 1 : cy;
    int px = x == CW_USEDEFAULT ? 0 : x, py = y == CW_USEDEFAULT ? 0 : y;
    HWND hwnd = CreateWindowExW(dwExStyle, className.c_str(), WideFromUtf8(pstrName ? pstrName : "").c_str(),
                                style, px, py, w, h, hwndParent, hMenu, GetModuleHandleW(nullptr), this);
    if (!hwnd) {
        m_hWnd = nullptr;
        return nullptr;
    }
    return m_hWnd;
}

int UILayoutToWindow(HWND hWnd, int layoutPixels)
{
    return ToDevice(hWnd, layoutPixels);
}
