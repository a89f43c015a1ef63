// Controls of the UI kit: the kinds the layouts use. Controls belong to the
// window's paint manager; the program finds them by name and changes their
// text, visibility, value or selection on the main thread.
#pragma once

#include <memory>
#include <string>

#include "UIBase.h"
#include "UIGraphics.h"

typedef std::string CDuiString;

class CPaintManagerUI;

enum UITextAlign { UI_ALIGN_LEFT, UI_ALIGN_CENTER, UI_ALIGN_RIGHT };

// What a screen reader is told a control is; the backend maps it to the
// system's own roles. Decoration: a picture only, never presented.
enum class UIAccessRole { Decoration, Label, PushButton, RadioButton, CheckBox, ProgressBar, Entry };

// Kit-internal: what changed about a control for a screen reader.
enum class UIAccessChange { Name, Shown, Checked, Value, Focus };

// Plain control: a rectangle, optionally with a background picture.
class CControlUI
{
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    virtual const char* GetClass() const { return "Control"; }

    const CDuiString& GetName() const { return m_sName; }
    void SetName(const char* name) { m_sName = name ? name : ""; }

    virtual CDuiString GetText() const { return m_sText; }
    virtual void SetText(const char* text);

    bool IsVisible() const { return m_bVisible; }
    virtual void SetVisible(bool visible = true);

    const RECT& GetPos() const { return m_rcItem; }
    virtual void SetPos(const RECT& rc);

    // Layout attribute (name="...", pos="...", bkimage="..." and the like).
    virtual void SetAttribute(const char* name, const char* value);

    // Redraws the control's rectangle on the next paint.
    void Invalidate();

    // Whether the text would be shown whole in this control with its window's
    // font: every line inside the rectangle (less the text padding), nothing
    // left out for want of room. A text that does not fit is drawn cut short
    // with an ellipsis, never with lines or glyphs cut in half.
    bool TextFits(const std::string& text) const;

    // For screen readers: the control's role, and the name they say. The name
    // is the one given (the layout's "accname", or SetAccessibleName: a
    // caption drawn into a picture needs one), else the text of the label
    // that names the control (SetLabelledBy, the layout's "labelledby"),
    // else the control's own text.
    virtual UIAccessRole GetAccessRole() const { return UIAccessRole::Decoration; }
    CDuiString GetAccessibleName() const;
    void SetAccessibleName(const char* name);
    void SetLabelledBy(CControlUI* label);
    CControlUI* GetLabelledBy() const { return m_pLabelledBy; }
    // The value as a screen reader says it ("42%" for a progress bar); empty
    // for controls without a value.
    virtual CDuiString GetAccessibleValueText() const { return CDuiString(); }

    // Kit-internal: ownership, drawing and mouse handling.
    void SetManager(CPaintManagerUI* manager) { m_pManager = manager; }
    CPaintManagerUI* GetManager() const { return m_pManager; }
    virtual void Paint(UICanvas* canvas);
    virtual bool IsInteractive() const { return false; }
    // Whether Tab stops at the control (buttons, options, edit boxes).
    virtual bool IsFocusable() const { return IsInteractive(); }
    virtual void OnMouseDown() {}
    virtual void OnMouseUp(bool inside) {}
    virtual void OnMouseEnter(bool pressedInside) {}
    virtual void OnMouseLeave() {}
    // Called once the window exists (the edit box creates its entry here).
    virtual void OnAttach() {}

protected:
    // The picture scaled to dest, drawn only inside clip.
    void DrawImage(UICanvas* canvas, const std::string& image, const RECT& dest, const RECT& clip);
    void DrawImage(UICanvas* canvas, const std::string& image, const RECT& dest)
    {
        DrawImage(canvas, image, dest, dest);
    }
    // The text in the control's rectangle less the padding: whole lines only,
    // the last one cut short with an ellipsis when the text needs more room.
    void PaintText(UICanvas* canvas, const std::string& text, bool wrap);
    // Whether the control breaks its text into lines (labels do, buttons do not).
    virtual bool WrapsText() const { return false; }
    // The rectangle less the text padding; false when nothing is left of it.
    bool TextBox(RECT* box) const;
    // Tells the window's screen reader side what changed.
    void NoteAccessibleChange(UIAccessChange change);

    CPaintManagerUI* m_pManager = nullptr;
    CControlUI* m_pLabelledBy = nullptr;  // a control of the same window
    CDuiString m_sAccessibleName;
    CDuiString m_sName;
    CDuiString m_sText;
    CDuiString m_sBkImage;
    RECT m_rcItem{0, 0, 0, 0};
    RECT m_rcTextPadding{0, 0, 0, 0};
    UITextAlign m_align = UI_ALIGN_LEFT;
    bool m_bVisible = true;
    bool m_bFloat = false;
    int m_fixedWidth = 0;
    int m_fixedHeight = 0;
};

// The container that covers the window; its children are the other controls.
class CVerticalLayoutUI : public CControlUI
{
public:
    const char* GetClass() const override { return "VerticalLayout"; }
    void SetAttribute(const char* name, const char* value) override;
};

// A label whose text breaks into lines at word boundaries within its
// rectangle (less the padding), aligned left, centred or right.
class CTextUI : public CControlUI
{
public:
    const char* GetClass() const override { return "Text"; }
    void Paint(UICanvas* canvas) override;
    UIAccessRole GetAccessRole() const override { return UIAccessRole::Label; }

protected:
    bool WrapsText() const override { return true; }
};

// A picture button: "click" when pressed and released over it.
class CButtonUI : public CControlUI
{
public:
    const char* GetClass() const override { return "Button"; }
    UIAccessRole GetAccessRole() const override { return UIAccessRole::PushButton; }
    void SetAttribute(const char* name, const char* value) override;
    void Paint(UICanvas* canvas) override;
    bool IsInteractive() const override { return true; }
    void OnMouseDown() override;
    void OnMouseUp(bool inside) override;
    void OnMouseEnter(bool pressedInside) override;
    void OnMouseLeave() override;
    void SetVisible(bool visible = true) override;
    // Sends the button's notification as a click would.
    virtual void Activate();

protected:
    CDuiString m_sNormalImage;
    CDuiString m_sPushedImage;
    bool m_bPushed = false;    // drawn pressed
    bool m_bCaptured = false;  // the press started on this control
};

// A button that stays selected; inside its group only one option is
// selected. Selected(true) clears the other options of the group and sends
// "selectchanged" at once for this option; nothing is sent for the options
// that are cleared, nor when the state does not change.
class COptionUI : public CButtonUI
{
public:
    const char* GetClass() const override { return "Option"; }
    // In a group it is one of a set of radio buttons; alone it is a check box.
    UIAccessRole GetAccessRole() const override
    {
        return m_sGroupName.empty() ? UIAccessRole::CheckBox : UIAccessRole::RadioButton;
    }
    void SetAttribute(const char* name, const char* value) override;
    void Paint(UICanvas* canvas) override;
    void Activate() override;

    bool IsSelected() const { return m_bSelected; }
    void Selected(bool selected);
    const CDuiString& GetGroup() const { return m_sGroupName; }

protected:
    CDuiString m_sSelectedImage;
    CDuiString m_sGroupName;
    bool m_bSelected = false;
};

// A one-line text box: a real entry of the system (GtkEntry, EDIT) on the
// control's rectangle.
// "textchanged" only for changes the user makes (SetText sends none);
// "return" when Enter is pressed in it.
class CEditUI : public CControlUI
{
public:
    CEditUI();
    ~CEditUI() override;
    const char* GetClass() const override { return "Edit"; }
    UIAccessRole GetAccessRole() const override { return UIAccessRole::Entry; }
    void SetAttribute(const char* name, const char* value) override;
    CDuiString GetText() const override;
    void SetText(const char* text) override;
    void SetVisible(bool visible = true) override;
    void Paint(UICanvas* canvas) override;
    void OnAttach() override;
    bool IsFocusable() const override { return true; }
    // Gives the keyboard focus to the box.
    void SetFocus();
    // Kit-internal: from the entry's signals or notifications.
    void NotifyUserChange();
    void NotifyReturn();
    // Kit-internal: the system's entry (GtkWidget*, HWND), null before OnAttach.
    void* SystemEntry() const;

    struct Impl;

private:
    // Puts the text in the system's entry, if it exists yet.
    void SetEntryText(const std::string& text);

    std::unique_ptr<Impl> m_impl;
    bool m_bSettingText = false;         // the program's change, not the user's
    double m_bkColor[4] = {1, 1, 1, 1};  // red, green, blue, alpha in 0..1
    double m_textColor[4] = {0, 0, 0, 1};
};

// A horizontal bar: the fill picture covers the part that matches the value.
class CProgressUI : public CControlUI
{
public:
    const char* GetClass() const override { return "Progress"; }
    UIAccessRole GetAccessRole() const override { return UIAccessRole::ProgressBar; }
    // The share of the way done, in whole percent: "42%".
    CDuiString GetAccessibleValueText() const override;
    void SetAttribute(const char* name, const char* value) override;
    void Paint(UICanvas* canvas) override;
    int GetValue() const { return m_nValue; }
    // Clamped to [min, max].
    void SetValue(int value);
    int GetMinValue() const { return m_nMin; }
    int GetMaxValue() const { return m_nMax; }

protected:
    CDuiString m_sForeImage;
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nValue = 0;
    bool m_bHorizontal = true;
};
