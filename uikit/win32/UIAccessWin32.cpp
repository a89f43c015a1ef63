// Screen readers on Windows: not presented yet. The kit's controls are drawn
// on the window's canvas, so only the EDIT control reaches a reader; these
// are the backend's answers until the canvas answers WM_GETOBJECT.

#include "UIInternal.h"
#include "UIInternalWin32.h"

namespace uikit {

void SetAccessibleControls(HWND, CPaintManagerUI*) {}
void AccessibleChanged(HWND, CControlUI*, UIAccessChange) {}
void AccessibleWindowChanged(HWND) {}
void ForgetAccessible(CControlUI*) {}

}  // namespace uikit
