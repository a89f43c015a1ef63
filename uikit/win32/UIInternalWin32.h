// Kit-internal, Windows side: what the backend's units share.
#pragma once

#include <windows.h>

#include "UIInternal.h"

namespace uikit {

// The kit window object of a window handle; null for other windows and for a
// window whose object is being destroyed.
CWindowWnd* KitWindowObject(HWND hWnd);
// From now on the window's messages get the system's default handling only.
void DetachKitWindow(HWND hWnd);
// Messages an edit box's entry sends its parent (WM_COMMAND with EN_CHANGE,
// WM_CTLCOLOREDIT). True when it was one; *result is the answer.
bool EditParentMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
// Messages for the window's screen reader side (UIAccessWin32.cpp):
// WM_GETOBJECT for the client area, a reader's press, the window's end. True
// when the message was answered; *result is the answer.
bool AccessibleMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
// Device pixels per layout pixel of the window: its monitor's DPI over 96
// (the program is per-monitor DPI aware); 1 without a window.
double WindowScale(HWND hWnd);
// Layout pixels in the window's device pixels.
int ToDevice(HWND hWnd, int layoutPixels);
// Starts GDI+ once for the process.
bool EnsureGdiplus();

// The drawing types of UIGraphics.h as the system's: the canvas is a device
// context (the window's back buffer while it paints), the font an HFONT. A
// picture is the kit's own (UIDrawWin32.cpp): a 32-bit premultiplied
// top-down DIB section.
inline HDC DcOf(UICanvas* canvas)
{
    return reinterpret_cast<HDC>(canvas);
}
inline UICanvas* CanvasOf(HDC dc)
{
    return reinterpret_cast<UICanvas*>(dc);
}
inline HFONT FontHandleOf(const UIFont* font)
{
    return reinterpret_cast<HFONT>(const_cast<UIFont*>(font));
}
inline UIFont* FontOf(HFONT font)
{
    return reinterpret_cast<UIFont*>(font);
}

}  // namespace uikit

// The picture's bitmap (32 bits per pixel, premultiplied alpha, top-down), as
// UpdateLayeredWindow and AlphaBlend take it. Owned by the picture.
HBITMAP PictureBitmap(const UIPicture* picture);
