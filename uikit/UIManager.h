// The paint manager: one per window. It holds the window's controls built
// from a layout of the skin archive, draws them, routes the mouse to them and
// sends their notifications to the window.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "UIBase.h"
#include "UIControl.h"
#include "UIGraphics.h"

// A notification of a control: its type ("click", "textchanged", "return",
// "selectchanged") and the control that sent it.
struct TNotifyUI {
    CDuiString sType;
    CDuiString sVirtualWnd;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse{0, 0};
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

struct ZipBlock;

class INotifyUI
{
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

class CPaintManagerUI
{
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // The module whose resources the kit uses (kept for the program's use).
    static void SetInstance(HINSTANCE instance);
    static HINSTANCE GetInstance();
    // From now on every layout and picture is read from this ZIP archive in
    // memory, by member name. The block is not copied and must stay valid for
    // the whole run. A null block or size 0 leaves no archive (nothing loads).
    static void SetResourceZip(const void* data, unsigned int size);
    // The skin's pictures drawn at twice the resolution ("00002@2x.bmp" for
    // "00002.bmp"), for windows on displays scaled by 2 or more; same terms.
    static void SetResourceZip2x(const void* data, unsigned int size);
    // A picture is looked for in this folder of the archives first
    // ("en/00009.bmp" for "00009.bmp", in both), then at their root: the
    // pictures whose captions speak another language than the root's. ""
    // (the default): the root only.
    static void SetResourceLanguageFolder(const std::string& folder);
    // Reads a member of the archive whole; false when absent or unreadable.
    static bool LoadResource(const std::string& name, std::string* out);
    // Runs the message loop until WM_QUIT.
    static void MessageLoop();

    // The control of that name in this window, or null.
    CControlUI* FindControl(const char* name) const;
    CControlUI* FindControl(const std::string& name) const { return FindControl(name.c_str()); }
    CControlUI* GetRoot() const;

    // Kit-internal: set-up by the window.
    void Init(HWND hWnd);
    HWND GetPaintWindow() const { return m_hWnd; }
    // Builds the controls from a layout text; false when it is not a layout.
    bool LoadLayout(const std::string& xml);
    SIZE GetInitSize() const { return m_initSize; }
    void AddNotifier(INotifyUI* notifier) { m_notifier = notifier; }
    void SendNotify(CControlUI* control, const char* type, WPARAM wParam = 0, LPARAM lParam = 0);
    // Redraws the whole window on the next paint.
    void Invalidate();
    void Paint(UICanvas* canvas);
    void OnMouseDown(int x, int y);
    void OnMouseMove(int x, int y);
    void OnMouseUp(int x, int y);
    void OnMouseLeaveWindow();
    // Pictures of the archive, decoded once; null when absent. While the
    // window is drawn at scale 2, the picture of the 2x archive where there
    // is one (twice the size in pixels, drawn over the same rectangle).
    UIPicture* GetImage(const std::string& name);
    // The picture set of the window's last paint: 1, or 2 on a display scaled
    // by more than 1.5.
    int GetPictureScale() const { return m_pictureScale; }
    const UIFont* GetFont() const { return m_font; }
    std::vector<COptionUI*> GetOptionGroup(const std::string& group) const;

    // Keyboard focus among the visible buttons, options and edit boxes. Null
    // when none has it (or the one that had it is hidden now).
    CControlUI* GetFocus() const;
    void SetFocus(CControlUI* control);
    // Tab and Shift+Tab: the next or previous focusable control in layout
    // order, wrapping around. False when the window has none.
    bool MoveFocus(bool forward);
    // The button Enter presses when no control has the focus, by name; null
    // when unset, absent or hidden.
    void SetDefaultButton(const char* name) { m_defaultButton = name ? name : ""; }
    CControlUI* GetDefaultButton() const;
    // Kit-internal: an edit box got the focus (by a click, say).
    void NoteFocus(CControlUI* control);
    // The arrow keys in a group of options: the focus and the selection go to
    // the next (or previous) visible option of the focused one's group,
    // wrapping around, as a click on it would. False when the focus is not on
    // an option of a group.
    bool MoveInGroup(bool forward);

    // For screen readers: the window is an alert (a question or a notice),
    // whose message is the text of this control (null: a plain window).
    void PresentAsAlert(CControlUI* message);
    CControlUI* GetAlertMessage() const { return m_pAlertMessage; }
    // Every control in layout order (the root first).
    std::vector<CControlUI*> GetControls() const;
    // Kit-internal: a control's name, state or value changed.
    void NoteAccessibleChange(CControlUI* control, UIAccessChange change);

#ifdef _WIN32
    // The kit's keys before a message is dispatched: Tab, Enter, Escape,
    // Space and the arrows go to the kit window the key was typed in (its
    // edit box included), Alt+F4 asks the window to close. True when the
    // message was consumed and must not be dispatched. Loops of their own (a
    // test's, say) call it as MessageLoop does.
    static bool PreTranslateMessage(const MSG* msg);
#endif

private:
    CControlUI* HitTest(int x, int y) const;
    // A picture of that archive, decoded once (null when absent).
    UIPicture* CachedPicture(const std::string& member, const ZipBlock& archive);

    HWND m_hWnd = nullptr;
    std::vector<std::unique_ptr<CControlUI>> m_controls;  // layout order; [0] is the root
    std::map<std::string, UIPicture*> m_images;
    UIFont* m_font = nullptr;
    int m_pictureScale = 1;
    SIZE m_initSize{0, 0};
    INotifyUI* m_notifier = nullptr;
    CControlUI* m_pCaptured = nullptr;  // control the mouse press started on
    CControlUI* m_pHover = nullptr;
    CControlUI* m_pFocus = nullptr;
    CControlUI* m_pAlertMessage = nullptr;
    std::string m_defaultButton;
};
