// The edit box on Windows: a real EDIT control, a child of the kit window over
// the control's rectangle, in the layouts' font and the layout's colours.

#include <windows.h>

#include <cstring>
#include <string>

#include "UIInternalWin32.h"
#include "UIManager.h"
#include "WideText.h"

struct CEditUI::Impl {
    CEditUI* owner = nullptr;
    HWND entry = nullptr;
    WNDPROC entryProc = nullptr;  // the EDIT class's own procedure
    HBRUSH brush = nullptr;
    HFONT font = nullptr;  // the layouts' font at the window's scale
    COLORREF bk = RGB(255, 255, 255);
    COLORREF fg = RGB(0, 0, 0);
};

using namespace uikit;

namespace {

const wchar_t kImplProp[] = L"OrvaneKitEdit";

COLORREF ColorOf(const double rgba[4])
{
    auto c = [](double v) { return static_cast<BYTE>(v * 255 + 0.5); };
    return RGB(c(rgba[0]), c(rgba[1]), c(rgba[2]));
}

CEditUI::Impl* ImplOf(HWND entry)
{
    return static_cast<CEditUI::Impl*>(GetPropW(entry, kImplProp));
}

// The entry's own messages before the EDIT class sees them: Enter is the
// box's "return" (a single-line EDIT would only beep), the focus is noted.
LRESULT CALLBACK EntryProc(HWND entry, UINT msg, WPARAM wParam, LPARAM lParam)
{
    CEditUI::Impl* impl = ImplOf(entry);
    if (!impl)
        return DefWindowProcW(entry, msg, wParam, lParam);
    WNDPROC proc = impl->entryProc;
    switch (msg) {
    case WM_KEYDOWN:
        if (wParam == VK_RETURN) {
            impl->owner->NotifyReturn();
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == '\r' || wParam == '\n' || wParam == '\t')
            return 0;
        break;
    case WM_SETFOCUS:
        if (CPaintManagerUI* manager = impl->owner->GetManager())
            manager->NoteFocus(impl->owner);
        break;
    case WM_NCDESTROY:
        // The window went with its parent before the control: nothing is left to release.
        RemovePropW(entry, kImplProp);
        SetWindowLongPtrW(entry, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
        impl->entry = nullptr;
        return CallWindowProcW(proc, entry, msg, wParam, lParam);
    default:
        break;
    }
    return CallWindowProcW(proc, entry, msg, wParam, lParam);
}

}  // namespace

namespace uikit {

bool EditParentMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    HWND entry = reinterpret_cast<HWND>(lParam);
    CEditUI::Impl* impl = entry ? ImplOf(entry) : nullptr;
    if (!impl)
        return false;
    if (msg == WM_COMMAND) {
        if (HIWORD(wParam) != EN_CHANGE)
            return false;
        impl->owner->NotifyUserChange();
        *result = 0;
        return true;
    }
    if (msg == WM_CTLCOLOREDIT) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, impl->fg);
        SetBkColor(dc, impl->bk);
        *result = reinterpret_cast<LRESULT>(impl->brush);
        return true;
    }
    return false;
}

}  // namespace uikit

CEditUI::CEditUI() : m_impl(std::make_unique<Impl>())
{
    m_impl->owner = this;
}

CEditUI::~CEditUI()
{
    if (m_impl->entry)
        DestroyWindow(m_impl->entry);
    if (m_impl->brush)
        DeleteObject(m_impl->brush);
    if (m_impl->font)
        DeleteObject(m_impl->font);
}

void CEditUI::OnAttach()
{
    HWND parent = m_pManager ? m_pManager->GetPaintWindow() : nullptr;
    if (m_impl->entry || !parent)
        return;
    // A single-line EDIT has no top or bottom margin of its own: the entry
    // starts below the top padding, and the canvas fills the rest of the
    // rectangle in the same colour. Left and right padding are the margins.
    // The entry is a window of the system: placed in device pixels.
    int x = m_rcItem.left, y = m_rcItem.top + m_rcTextPadding.top;
    int w = m_rcItem.right - m_rcItem.left, h = m_rcItem.bottom - m_rcTextPadding.bottom - y;
    x = ToDevice(parent, x);
    y = ToDevice(parent, y);
    w = ToDevice(parent, w);
    h = ToDevice(parent, h);
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | ES_AUTOHSCROLL | (m_bVisible ? WS_VISIBLE : 0);
    HWND entry = CreateWindowExW(0, L"EDIT", WideFromUtf8(m_sText).c_str(), style, x, y, w, h > 0 ? h : 1,
                                 parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!entry)
        return;
    m_impl->entry = entry;
    m_impl->bk = ColorOf(m_bkColor);
    m_impl->fg = ColorOf(m_textColor);
    m_impl->brush = CreateSolidBrush(m_impl->bk);
    SetPropW(entry, kImplProp, m_impl.get());
    m_impl->entryProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(entry, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EntryProc)));
    HFONT font = FontHandleOf(m_pManager->GetFont());
    LOGFONTW scaled{};
    if (WindowScale(parent) != 1.0 && GetObjectW(font, sizeof scaled, &scaled)) {
        scaled.lfHeight = ToDevice(parent, scaled.lfHeight);
        m_impl->font = CreateFontIndirectW(&scaled);
        if (m_impl->font)
            font = m_impl->font;
    }
    SendMessageW(entry, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SendMessageW(entry, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN,
                 MAKELPARAM(ToDevice(parent, m_rcTextPadding.left), ToDevice(parent, m_rcTextPadding.right)));
}

CDuiString CEditUI::GetText() const
{
    if (!m_impl->entry)
        return m_sText;
    int length = GetWindowTextLengthW(m_impl->entry);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    int got = GetWindowTextW(m_impl->entry, &text[0], length + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return Utf8FromWide(text.c_str());
}

void CEditUI::SetEntryText(const std::string& text)
{
    if (!m_impl->entry)
        return;
    SetWindowTextW(m_impl->entry, WideFromUtf8(text).c_str());
    int end = GetWindowTextLengthW(m_impl->entry);
    SendMessageW(m_impl->entry, EM_SETSEL, end, end);
}

void CEditUI::SetVisible(bool visible)
{
    CControlUI::SetVisible(visible);
    if (m_impl->entry)
        ShowWindow(m_impl->entry, visible ? SW_SHOWNA : SW_HIDE);
}

void CEditUI::Paint(UICanvas* canvas)
{
    // The entry draws itself; around it the rectangle shows the box's colour.
    HBRUSH brush = CreateSolidBrush(ColorOf(m_bkColor));
    FillRect(DcOf(canvas), &m_rcItem, brush);
    DeleteObject(brush);
}

void CEditUI::SetFocus()
{
    if (m_impl->entry)
        ::SetFocus(m_impl->entry);
}

void* CEditUI::SystemEntry() const
{
    return m_impl->entry;
}
