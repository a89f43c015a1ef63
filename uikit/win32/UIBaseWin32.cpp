// Message loops on Windows: GetMessageW, the kit's keys, TranslateMessage and
// DispatchMessageW. Handles, timers and posted messages are the system's own.

#include <windows.h>

#include "UIInternal.h"
#include "UIInternalWin32.h"
#include "UIManager.h"

namespace uikit {
namespace {

// The keys the kit's windows handle themselves (see WindowImplBase).
bool IsKitKey(WPARAM vk)
{
    return vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_SPACE || vk == VK_LEFT ||
           vk == VK_UP || vk == VK_RIGHT || vk == VK_DOWN;
}

void Deliver(MSG* msg)
{
    if (CPaintManagerUI::PreTranslateMessage(msg))
        return;
    ::TranslateMessage(msg);
    ::DispatchMessageW(msg);
}

}  // namespace

void RunMessageLoop()
{
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        Deliver(&msg);
}

UINT RunModalLoop(HWND hWnd)
{
    UINT closeParam = 0;
    MSG msg;
    while (IsWindow(hWnd)) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // WM_QUIT ends this loop and the one outside it.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got < 0)
            break;
        if (msg.message == WM_CLOSE && msg.hwnd == hWnd)
            closeParam = static_cast<UINT>(msg.wParam);
        Deliver(&msg);
    }
    return closeParam;
}

HWND KeyboardWindow()
{
    return GetActiveWindow();
}

void GiveKeyboardTo(HWND hWnd)
{
    // Activating the window sends it WM_SETFOCUS, on which it hands the
    // keyboard to its focused edit box.
    if (IsWindow(hWnd) && IsWindowVisible(hWnd)) {
        SetForegroundWindow(hWnd);
        SetActiveWindow(hWnd);
    }
}

LRESULT DefaultMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(hWnd, msg, wParam, lParam);
}

HWND OwnerOf(HWND hWnd)
{
    return GetWindow(hWnd, GW_OWNER);
}

void DestroyWithoutObject(HWND hWnd)
{
    if (!IsWindow(hWnd))
        return;
    DetachKitWindow(hWnd);
    DestroyWindow(hWnd);
}

}  // namespace uikit

NativeWindow UIGetNativeWindow(HWND hWnd)
{
    return IsWindow(hWnd) ? reinterpret_cast<NativeWindow>(hWnd) : nullptr;
}

bool CPaintManagerUI::PreTranslateMessage(const MSG* msg)
{
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)
        return false;
    HWND root = GetAncestor(msg->hwnd, GA_ROOT);
    if (!root)
        return false;
    if (msg->message == WM_SYSKEYDOWN) {
        if (msg->wParam != VK_F4 || !(HIWORD(msg->lParam) & KF_ALTDOWN))
            return false;
        ::SendMessage(root, WM_CLOSE, 0, 0);
        return true;
    }
    if (!uikit::IsKitKey(msg->wParam) || !uikit::KitWindowObject(root))
        return false;
    LRESULT handled = ::SendMessage(root, WM_KEYDOWN, msg->wParam, 0);
    // Keys typed on the canvas itself end here; in an edit box the box has
    // its turn when the window left the key alone.
    return handled || msg->hwnd == root;
}
