// Controls: attributes, drawing and mouse behaviour. The edit box's entry is
// the system's (UIEdit*.cpp); the drawing primitives are the backend's.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "UIInternal.h"
#include "UIManager.h"

namespace uikit {

// Reads four comma-separated integers as left, top, right and bottom. The caller's rectangle is
// written only after all four were read, so a failed parse such as "10,20,30" leaves it as it was.
bool ParseLayoutRect(const char* value, RECT* rc)
{
    int v[4] = {0, 0, 0, 0};
    // sscanf returns how many numbers it converted. Text after the fourth is not looked at, so
    // "1,2,3,4,5" still passes.
    if (std::sscanf(value, "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]) != 4)
        return false;
    *rc = {v[0], v[1], v[2], v[3]};
    return true;
}

// Takes eight hex digits in the order alpha, red, green, blue, with or without a leading '#', and
// stores them as red, green, blue, alpha scaled to 0..1. "#80FF0000" becomes {1.0, 0.0, 0.0,
// 0.502}. On failure rgba keeps its old contents.
bool ParseColor(const char* value, double rgba[4])
{
    if (*value == '#')
        ++value;
    // A six-digit colour without alpha is refused here, not read as opaque.
    if (std::strlen(value) != 8)
        return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(value, &end, 16);
    // strtoul stops at the first character that is no hex digit, so anything left over, as in
    // "80FF00G0", means a malformed colour.
    if (*end)
        return false;
    rgba[3] = ((v >> 24) & 0xFF) / 255.0;
    rgba[0] = ((v >> 16) & 0xFF) / 255.0;
    rgba[1] = ((v >> 8) & 0xFF) / 255.0;
    rgba[2] = (v & 0xFF) / 255.0;
    return true;
}

}  // namespace uikit

namespace {

// Only the exact lowercase word counts; "TRUE" and "1" are false.
bool IsTrue(const char* value)
{
    return std::strcmp(value, "true") == 0;
}

// An image attribute is either a member name or the form file='name' ...
std::string ImageName(const char* value)
{
    const char* file = std::strstr(value, "file='");
    if (!file)
        return value;
    // Skips the six characters of file=' so that the name starts after the quote. With
    // "file='a.png' x='1'" the result is a.png; without a closing quote the rest of the text is
    // taken.
    file += 6;
    const char* end = std::strchr(file, '\'');
    return end ? std::string(file, end) : std::string(file);
}

}  // namespace

// --- CControlUI ------------------------------------------------------------------

CControlUI::CControlUI() = default;
CControlUI::~CControlUI()
{
    // A screen reader may still hold the control's accessible object.
    uikit::ForgetAccessible(this);
}

// Null counts as empty text. Setting the same text again returns early, with no repaint and no
// accessibility notice.
void CControlUI::SetText(const char* text)
{
    std::string value = text ? text : "";
    if (value == m_sText)
        return;
    m_sText = value;
    Invalidate();
    NoteAccessibleChange(UIAccessChange::Name);
}

void CControlUI::SetVisible(bool visible)
{
    if (m_bVisible == visible)
        return;
    m_bVisible = visible;
    Invalidate();
    NoteAccessibleChange(UIAccessChange::Shown);
}

// The first source that applies wins: the explicit name, then the text of the labelling control,
// then the control's own text. A button with text "OK" and accname "Confirm" is therefore named
// "Confirm".
CDuiString CControlUI::GetAccessibleName() const
{
    if (!m_sAccessibleName.empty())
        return m_sAccessibleName;
    if (m_pLabelledBy)
        return m_pLabelledBy->GetText();
    // An edit box's text is its value, not its name.
    return GetAccessRole() == UIAccessRole::Entry ? CDuiString() : GetText();
}

void CControlUI::SetAccessibleName(const char* name)
{
    std::string value = name ? name : "";
    if (value == m_sAccessibleName)
        return;
    m_sAccessibleName = value;
    NoteAccessibleChange(UIAccessChange::Name);
}

void CControlUI::SetLabelledBy(CControlUI* label)
{
    // A control can't label itself: an edit box would then give out its value as its name. Null is
    // accepted and takes the label away.
    if (label == this || label == m_pLabelledBy)
        return;
    m_pLabelledBy = label;
    NoteAccessibleChange(UIAccessChange::Name);
}

void CControlUI::NoteAccessibleChange(UIAccessChange change)
{
    if (m_pManager)
        m_pManager->NoteAccessibleChange(this, change);
}

void CControlUI::SetPos(const RECT& rc)
{
    m_rcItem = rc;
    Invalidate();
}

// Writes the fields directly instead of going through the setters, so no repaint or accessibility
// notice follows. Derived classes handle their own names first and pass the rest down; a name
// unknown here too is ignored.
void CControlUI::SetAttribute(const char* name, const char* value)
{
    if (!std::strcmp(name, "name")) {
        m_sName = value;
    } else if (!std::strcmp(name, "pos")) {
        RECT rc;
        // Parsing into a local keeps the previous position when the value is malformed.
        if (uikit::ParseLayoutRect(value, &rc))
            m_rcItem = rc;
    } else if (!std::strcmp(name, "float")) {
        m_bFloat = IsTrue(value);
    } else if (!std::strcmp(name, "bkimage")) {
        m_sBkImage = ImageName(value);
    } else if (!std::strcmp(name, "text")) {
        m_sText = value;
    } else if (!std::strcmp(name, "accname")) {
        m_sAccessibleName = value;
    } else if (!std::strcmp(name, "textpadding")) {
        // The four numbers are insets from each edge, held in a RECT only for convenience; TextBox
        // subtracts the right and bottom ones.
        uikit::ParseLayoutRect(value, &m_rcTextPadding);
    } else if (!std::strcmp(name, "align")) {
        if (!std::strcmp(value, "center"))
            m_align = UI_ALIGN_CENTER;
        else if (!std::strcmp(value, "right"))
            m_align = UI_ALIGN_RIGHT;
        else
            m_align = UI_ALIGN_LEFT;
    } else if (!std::strcmp(name, "visible")) {
        m_bVisible = IsTrue(value);
    } else if (!std::strcmp(name, "width")) {
        m_fixedWidth = std::atoi(value);
    } else if (!std::strcmp(name, "height")) {
        m_fixedHeight = std::atoi(value);
    }
}

void CControlUI::Invalidate()
{
    if (m_pManager)
        m_pManager->Invalidate();
}

void CControlUI::Paint(UICanvas* canvas)
{
    if (!m_sBkImage.empty())
        DrawImage(canvas, m_sBkImage, m_rcItem);
}

void CControlUI::DrawImage(UICanvas* canvas, const std::string& image, const RECT& dest, const RECT& clip)
{
    if (!m_pManager || image.empty())
        return;
    const UIPicture* picture = m_pManager->GetImage(image);
    if (!picture || dest.right <= dest.left || dest.bottom <= dest.top)
        return;
    uikit::DrawPicture(canvas, picture, dest, clip);
}

// Shrinks the control's rectangle by the text padding: {10,10,110,40} with padding {5,2,5,2} gives
// {15,12,105,38}. Returns false, leaving box unwritten, when the padding leaves no room.
bool CControlUI::TextBox(RECT* box) const
{
    RECT rc{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
            m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
    if (rc.right <= rc.left || rc.bottom <= rc.top)
        return false;
    *box = rc;
    return true;
}

void CControlUI::PaintText(UICanvas* canvas, const std::string& text, bool wrap)
{
    RECT box;
    if (text.empty() || !m_pManager || !TextBox(&box))
        return;
    uikit::DrawTextIn(canvas, m_pManager->GetFont(), text, box, m_align, wrap);
}

// Measures with the same font, box and alignment that PaintText draws with. The wrap flag comes
// from WrapsText(), while each Paint passes its own, so the two must agree for the answer to match
// the drawing.
bool CControlUI::TextFits(const std::string& text) const
{
    if (text.empty())
        return true;
    RECT box;
    if (!m_pManager || !TextBox(&box))
        return false;
    return uikit::TextFitsIn(m_pManager->GetFont(), text, box, m_align, WrapsText());
}

// --- containers and labels ---------------------------------------------------------

void CVerticalLayoutUI::SetAttribute(const char* name, const char* value)
{
    // The base has to store the number first, because the check below reads both fixed sizes.
    CControlUI::SetAttribute(name, value);
    if (!std::strcmp(name, "width") || !std::strcmp(name, "height")) {
        // Width and height arrive as separate attributes in either order, so the rectangle is set
        // once both are positive: width 300 alone changes nothing, then height 200 gives
        // {0,0,300,200}. A rectangle that already has a width is kept.
        if (m_rcItem.right - m_rcItem.left <= 0 && m_fixedWidth > 0 && m_fixedHeight > 0)
            m_rcItem = {0, 0, m_fixedWidth, m_fixedHeight};
    }
}

void CTextUI::Paint(UICanvas* canvas)
{
    CControlUI::Paint(canvas);
    PaintText(canvas, m_sText, true);
}

// --- CButtonUI -------------------------------------------------------------------------

void CButtonUI::SetAttribute(const char* name, const char* value)
{
    if (!std::strcmp(name, "normalimage"))
        m_sNormalImage = ImageName(value);
    else if (!std::strcmp(name, "pushedimage"))
        m_sPushedImage = ImageName(value);
    else
        CControlUI::SetAttribute(name, value);
}

void CButtonUI::Paint(UICanvas* canvas)
{
    CControlUI::Paint(canvas);
    const std::string& image = m_bPushed && !m_sPushedImage.empty() ? m_sPushedImage : m_sNormalImage;
    DrawImage(canvas, image, m_rcItem);
    PaintText(canvas, m_sText, false);
}

// m_bCaptured records that the press began on this button and lasts until release or hiding;
// m_bPushed is only the pressed look and follows the pointer in and out.
void CButtonUI::OnMouseDown()
{
    m_bCaptured = true;
    m_bPushed = true;
    Invalidate();
}

void CButtonUI::OnMouseUp(bool inside)
{
    // Worked out before the flags are cleared. Activate comes last, so whatever it sets off finds
    // the button already released.
    bool click = m_bCaptured && inside;
    m_bCaptured = false;
    m_bPushed = false;
    Invalidate();
    if (click)
        Activate();
}

void CButtonUI::OnMouseEnter(bool pressedInside)
{
    // Dragging back onto the button restores the pressed look, but only for a press that began
    // here.
    if (pressedInside && m_bCaptured && !m_bPushed) {
        m_bPushed = true;
        Invalidate();
    }
}

void CButtonUI::OnMouseLeave()
{
    if (m_bPushed) {
        m_bPushed = false;
        Invalidate();
    }
}

void CButtonUI::SetVisible(bool visible)
{
    // Hiding in mid-press drops the press, so a later release does not count as a click.
    if (!visible) {
        m_bPushed = false;
        m_bCaptured = false;
    }
    CControlUI::SetVisible(visible);
}

void CButtonUI::Activate()
{
    if (m_pManager)
        m_pManager->SendNotify(this, "click");
}

// --- COptionUI ---------------------------------------------------------------------------

void COptionUI::SetAttribute(const char* name, const char* value)
{
    if (!std::strcmp(name, "selectedimage"))
        m_sSelectedImage = ImageName(value);
    else if (!std::strcmp(name, "group"))
        m_sGroupName = value;
    else if (!std::strcmp(name, "selected"))
        m_bSelected = IsTrue(value);
    else
        CButtonUI::SetAttribute(name, value);
}

void COptionUI::Paint(UICanvas* canvas)
{
    // Calls CControlUI::Paint, not CButtonUI::Paint, which would draw the button's own image and
    // text as well. The selected image takes precedence over the pushed one.
    CControlUI::Paint(canvas);
    const std::string& image = m_bSelected && !m_sSelectedImage.empty() ? m_sSelectedImage
                               : m_bPushed && !m_sPushedImage.empty()   ? m_sPushedImage
                                                                        : m_sNormalImage;
    DrawImage(canvas, image, m_rcItem);
    PaintText(canvas, m_sText, false);
}

void COptionUI::Activate()
{
    // "click" is sent before the selection changes, so it precedes any "selectchanged". Activating
    // a grouped option again leaves it selected; one without a group toggles.
    CButtonUI::Activate();
    if (!m_sGroupName.empty())
        Selected(true);
    else
        Selected(!m_bSelected);
}

void COptionUI::Selected(bool selected)
{
    if (m_bSelected == selected)
        return;
    m_bSelected = selected;
    if (selected && m_pManager) {
        for (COptionUI* other : m_pManager->GetOptionGroup(m_sGroupName))
            if (other != this && other->m_bSelected) {
                // Clears the field directly, so the deselected option sends no notification of its
                // own. Moving from A to B yields a single "selectchanged", from B.
                other->m_bSelected = false;
                other->Invalidate();
                other->NoteAccessibleChange(UIAccessChange::Checked);
            }
    }
    Invalidate();
    NoteAccessibleChange(UIAccessChange::Checked);
    if (selected && m_pManager)
        m_pManager->SendNotify(this, "selectchanged");
}

// --- CProgressUI -------------------------------------------------------------------------

void CProgressUI::SetAttribute(const char* name, const char* value)
{
    if (!std::strcmp(name, "foreimage"))
        m_sForeImage = ImageName(value);
    else if (!std::strcmp(name, "min"))
        m_nMin = std::atoi(value);
    else if (!std::strcmp(name, "max"))
        m_nMax = std::atoi(value);
    else if (!std::strcmp(name, "value"))
        m_nValue = std::atoi(value);
    else if (!std::strcmp(name, "hor"))
        m_bHorizontal = IsTrue(value);
    else
        CControlUI::SetAttribute(name, value);
}

void CProgressUI::SetValue(int value)
{
    // Clamping comes before the comparison: in a range of 0..100 already at 100, SetValue(150)
    // becomes 100 and returns without a repaint.
    if (value < m_nMin)
        value = m_nMin;
    if (value > m_nMax)
        value = m_nMax;
    if (value == m_nValue)
        return;
    m_nValue = value;
    Invalidate();
    NoteAccessibleChange(UIAccessChange::Value);
}

CDuiString CProgressUI::GetAccessibleValueText() const
{
    // An empty or reversed range would otherwise divide by zero or give a meaningless share.
    if (m_nMax <= m_nMin)
        return "0%";
    // Widened before subtracting, so a very wide range can't overflow int. The division truncates:
    // 2 in a range of 0..3 gives "66%".
    long long percent =
        (static_cast<long long>(m_nValue) - m_nMin) * 100 / (static_cast<long long>(m_nMax) - m_nMin);
    return std::to_string(percent) + "%";
}

void CProgressUI::Paint(UICanvas* canvas)
{
    CControlUI::Paint(canvas);
    if (m_nMax <= m_nMin || m_sForeImage.empty())
        return;
    int w = m_rcItem.right - m_rcItem.left, h = m_rcItem.bottom - m_rcItem.top;
    long long span = m_nMax - m_nMin, done = m_nValue - m_nMin;
    RECT part = m_rcItem;
    // A horizontal bar grows from the left edge, a vertical one from the bottom up. At 25 in
    // 0..100, a bar 200 wide shows its left 50 pixels, and one 80 high its lowest 20.
    if (m_bHorizontal)
        part.right = m_rcItem.left + static_cast<int>(w * done / span);
    else
        part.top = m_rcItem.bottom - static_cast<int>(h * done / span);
    if (part.right <= part.left || part.bottom <= part.top)
        return;
    // The matching part of the picture, not the picture squeezed.
    DrawImage(canvas, m_sForeImage, m_rcItem, part);
}

// --- CEditUI (the entry itself is the backend's) ---------------------------------------------

void CEditUI::SetAttribute(const char* name, const char* value)
{
    if (!std::strcmp(name, "bkcolor"))
        uikit::ParseColor(value, m_bkColor);
    else if (!std::strcmp(name, "textcolor"))
        uikit::ParseColor(value, m_textColor);
    else if (!std::strcmp(name, "text"))
        m_sText = value;
    else
        CControlUI::SetAttribute(name, value);
}

void CEditUI::SetText(const char* text)
{
    m_sText = text ? text : "";
    // The program's own change is no user change: no "textchanged".
    m_bSettingText = true;
    // The flag must stay up for the whole call, since NotifyUserChange checks it to tell the
    // program's change from the user's.
    SetEntryText(m_sText);
    m_bSettingText = false;
}

void CEditUI::NotifyUserChange()
{
    if (!m_bSettingText && m_pManager)
        m_pManager->SendNotify(this, "textchanged");
}

void CEditUI::NotifyReturn()
{
    if (m_pManager)
        m_pManager->SendNotify(this, "return");
}
