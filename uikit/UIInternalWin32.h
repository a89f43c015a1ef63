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
// Starts GDI+ once for the process.
bool EnsureGdiplus();

}  // namespace uikit
