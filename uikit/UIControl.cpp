// Controls: attributes, drawing and mouse behaviour.

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "UIInternal.h"
#include "UIManager.h"

namespace uikit {
bool ParseLayoutRect(const char* value, RECT* rc);
}

namespace {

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
    file += 6;
    const char* end = std::strchr(file, '\'');
    return end ? std::string(file, end) : std::string(file);
}

// "#AARRGGBB" -> components 0..1.
bool ParseColor(const char* value, double rgba[4])
{
    if (*value == '#')
        ++value;
    if (std::strlen(value) != 8)
        return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(value, &end, 16);
    if (*end)
        return false;
    rgba[3] = ((v >> 24) & 0xFF) / 255.0;
    rgba[0] = ((v >> 16) & 0xFF) / 255.0;
    rgba[1] = ((v >> 8) & 0xFF) / 255.0;
    rgba[2] = (v & 0xFF) / 255.0;
    return true;
}

}  // namespace

// --- CControlUI ------------------------------------------------------------------

CControlUI::CControlUI() = default;
CControlUI::~CControlUI() = default;

void CControlUI::SetText(const char* text)
{
    std::string value = text ? text : "";
    if (value == m_sText)
        return;
    m_sText = value;
    Invalidate();
}

void CControlUI::SetVisible(bool visible)
{
    if (m_bVisible == visible)
        return;
    m_bVisible = visible;
    Invalidate();
}

void CControlUI::SetPos(const RECT& rc)
{
    m_rcItem = rc;
    Invalidate();
}

void CControlUI::SetAttribute(const char* name, const char* value)
{
    if (!std::strcmp(name, "name")) {
        m_sName = value;
    } else if (!std::strcmp(name, "pos")) {
        RECT rc;
        if (uikit::ParseLayoutRect(value, &rc))
            m_rcItem = rc;
    } else if (!std::strcmp(name, "float")) {
        m_bFloat = IsTrue(value);
    } else if (!std::strcmp(name, "bkimage")) {
        m_sBkImage = ImageName(value);
    } else if (!std::strcmp(name, "text")) {
        m_sText = value;
    } else if (!std::strcmp(name, "textpadding")) {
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

void CControlUI::Paint(cairo_t* cr)
{
    if (!m_sBkImage.empty())
        DrawImage(cr, m_sBkImage, m_rcItem);
}

void CControlUI::DrawImage(cairo_t* cr, const std::string& image, const RECT& dest)
{
    if (!m_pManager || image.empty())
        return;
    GdkPixbuf* pixbuf = m_pManager->GetImage(image);
    if (!pixbuf)
        return;
    int w = dest.right - dest.left, h = dest.bottom - dest.top;
    if (w <= 0 || h <= 0)
        return;
    cairo_save(cr);
    cairo_rectangle(cr, dest.left, dest.top, w, h);
    cairo_clip(cr);
    int pw = gdk_pixbuf_get_width(pixbuf), ph = gdk_pixbuf_get_height(pixbuf);
    cairo_translate(cr, dest.left, dest.top);
    if (pw != w || ph != h)
        cairo_scale(cr, static_cast<double>(w) / pw, static_cast<double>(h) / ph);
    gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

PangoLayout* CControlUI::LayoutText(cairo_t* cr, const std::string& text, const RECT& padding,
                                    UITextAlign align, bool wrap, RECT* box) const
{
    if (!m_pManager)
        return nullptr;
    RECT rc{m_rcItem.left + padding.left, m_rcItem.top + padding.top, m_rcItem.right - padding.right,
            m_rcItem.bottom - padding.bottom};
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (w <= 0 || h <= 0)
        return nullptr;
    *box = rc;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, m_pManager->GetFont());
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    pango_layout_set_width(layout, w * PANGO_SCALE);
    // Only lines that fit the box whole; the last shows an ellipsis when more
    // was to come (one line at least, as a single line is never left out).
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    if (wrap) {
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_height(layout, h * PANGO_SCALE);
    } else {
        pango_layout_set_height(layout, -1);  // one line
    }
    pango_layout_set_alignment(layout, align == UI_ALIGN_CENTER  ? PANGO_ALIGN_CENTER
                                       : align == UI_ALIGN_RIGHT ? PANGO_ALIGN_RIGHT
                                                                 : PANGO_ALIGN_LEFT);
    return layout;
}

void CControlUI::DrawText(cairo_t* cr, const std::string& text, const RECT& padding, UITextAlign align,
                          bool wrap)
{
    if (text.empty())
        return;
    RECT rc;
    PangoLayout* layout = LayoutText(cr, text, padding, align, wrap, &rc);
    if (!layout)
        return;
    cairo_save(cr);
    cairo_rectangle(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, rc.left, rc.top);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);
}

bool CControlUI::TextFits(const std::string& text) const
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    RECT box;
    PangoLayout* layout = LayoutText(cr, text, m_rcTextPadding, m_align, WrapsText(), &box);
    bool fits = false;
    if (layout) {
        PangoRectangle ink, logical;
        pango_layout_get_pixel_extents(layout, &ink, &logical);
        int w = box.right - box.left, h = box.bottom - box.top;
        fits = !pango_layout_is_ellipsized(layout) && ink.x >= 0 && ink.y >= 0 && ink.x + ink.width <= w &&
               ink.y + ink.height <= h && logical.x >= 0 && logical.x + logical.width <= w;
        g_object_unref(layout);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return fits || text.empty();
}

// --- containers and labels ---------------------------------------------------------

void CVerticalLayoutUI::SetAttribute(const char* name, const char* value)
{
    CControlUI::SetAttribute(name, value);
    if (!std::strcmp(name, "width") || !std::strcmp(name, "height")) {
        if (m_rcItem.right - m_rcItem.left <= 0 && m_fixedWidth > 0 && m_fixedHeight > 0)
            m_rcItem = {0, 0, m_fixedWidth, m_fixedHeight};
    }
}

void CTextUI::Paint(cairo_t* cr)
{
    CControlUI::Paint(cr);
    DrawText(cr, m_sText, m_rcTextPadding, m_align, true);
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

void CButtonUI::Paint(cairo_t* cr)
{
    CControlUI::Paint(cr);
    const std::string& image = m_bPushed && !m_sPushedImage.empty() ? m_sPushedImage : m_sNormalImage;
    DrawImage(cr, image, m_rcItem);
    DrawText(cr, m_sText, m_rcTextPadding, m_align, false);
}

void CButtonUI::OnMouseDown()
{
    m_bCaptured = true;
    m_bPushed = true;
    Invalidate();
}

void CButtonUI::OnMouseUp(bool inside)
{
    bool click = m_bCaptured && inside;
    m_bCaptured = false;
    m_bPushed = false;
    Invalidate();
    if (click)
        Activate();
}

void CButtonUI::OnMouseEnter(bool pressedInside)
{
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

void COptionUI::Paint(cairo_t* cr)
{
    CControlUI::Paint(cr);
    const std::string& image = m_bSelected && !m_sSelectedImage.empty() ? m_sSelectedImage
                               : m_bPushed && !m_sPushedImage.empty()   ? m_sPushedImage
                                                                        : m_sNormalImage;
    DrawImage(cr, image, m_rcItem);
    DrawText(cr, m_sText, m_rcTextPadding, m_align, false);
}

void COptionUI::Activate()
{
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
                other->m_bSelected = false;
                other->Invalidate();
            }
    }
    Invalidate();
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
    if (value < m_nMin)
        value = m_nMin;
    if (value > m_nMax)
        value = m_nMax;
    if (value == m_nValue)
        return;
    m_nValue = value;
    Invalidate();
}

void CProgressUI::Paint(cairo_t* cr)
{
    CControlUI::Paint(cr);
    if (m_nMax <= m_nMin || m_sForeImage.empty() || !m_pManager)
        return;
    GdkPixbuf* pixbuf = m_pManager->GetImage(m_sForeImage);
    if (!pixbuf)
        return;
    int w = m_rcItem.right - m_rcItem.left, h = m_rcItem.bottom - m_rcItem.top;
    long long span = m_nMax - m_nMin, done = m_nValue - m_nMin;
    RECT part = m_rcItem;
    if (m_bHorizontal)
        part.right = m_rcItem.left + static_cast<int>(w * done / span);
    else
        part.top = m_rcItem.bottom - static_cast<int>(h * done / span);
    if (part.right <= part.left || part.bottom <= part.top)
        return;
    // The matching part of the picture, not the picture squeezed.
    cairo_save(cr);
    cairo_rectangle(cr, part.left, part.top, part.right - part.left, part.bottom - part.top);
    cairo_clip(cr);
    cairo_translate(cr, m_rcItem.left, m_rcItem.top);
    int pw = gdk_pixbuf_get_width(pixbuf), ph = gdk_pixbuf_get_height(pixbuf);
    if (pw != w || ph != h)
        cairo_scale(cr, static_cast<double>(w) / pw, static_cast<double>(h) / ph);
    gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

// --- CEditUI -------------------------------------------------------------------------------

struct CEditUI::Impl {
    GtkWidget* entry = nullptr;
    GtkCssProvider* css = nullptr;
    std::string pendingText;
    bool settingText = false;
    double bk[4] = {1, 1, 1, 1};
    double fg[4] = {0, 0, 0, 1};
};

namespace {
void OnEntryChanged(GtkEditable*, gpointer data)
{
    auto* edit = static_cast<CEditUI*>(data);
    edit->NotifyUserChange();
}
void OnEntryActivate(GtkEntry*, gpointer data)
{
    auto* edit = static_cast<CEditUI*>(data);
    edit->NotifyReturn();
}
gboolean OnEntryFocusIn(GtkWidget*, GdkEventFocus*, gpointer data)
{
    auto* edit = static_cast<CEditUI*>(data);
    if (edit->GetManager())
        edit->GetManager()->NoteFocus(edit);
    return FALSE;
}
}  // namespace

CEditUI::CEditUI() : m_impl(std::make_unique<Impl>()) {}

CEditUI::~CEditUI()
{
    if (m_impl->entry) {
        g_signal_handlers_disconnect_matched(m_impl->entry, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             this);
        gtk_widget_destroy(m_impl->entry);
        g_object_unref(m_impl->entry);
    }
    if (m_impl->css)
        g_object_unref(m_impl->css);
}

void CEditUI::SetAttribute(const char* name, const char* value)
{
    if (!std::strcmp(name, "bkcolor"))
        ParseColor(value, m_impl->bk);
    else if (!std::strcmp(name, "textcolor"))
        ParseColor(value, m_impl->fg);
    else if (!std::strcmp(name, "text"))
        m_impl->pendingText = value;
    else
        CControlUI::SetAttribute(name, value);
}

void CEditUI::OnAttach()
{
    if (m_impl->entry || !m_pManager || !m_pManager->GetFixed())
        return;
    GtkWidget* entry = gtk_entry_new();
    g_object_ref_sink(entry);
    m_impl->entry = entry;
    gtk_entry_set_has_frame(GTK_ENTRY(entry), FALSE);
    int w = m_rcItem.right - m_rcItem.left, h = m_rcItem.bottom - m_rcItem.top;
    char css[1024];
    auto c = [](double v) { return static_cast<int>(v * 255 + 0.5); };
    std::snprintf(css, sizeof css,
                  "entry { background: rgba(%d,%d,%d,%.3f); color: rgba(%d,%d,%d,%.3f);"
                  " padding: %dpx %dpx %dpx %dpx; margin: 0; border: none; border-radius: 0;"
                  " box-shadow: none; outline: none; min-height: 0; min-width: 0;"
                  " font-family: \"%s\"; font-size: %dpx; }",
                  c(m_impl->bk[0]), c(m_impl->bk[1]), c(m_impl->bk[2]), m_impl->bk[3], c(m_impl->fg[0]),
                  c(m_impl->fg[1]), c(m_impl->fg[2]), m_impl->fg[3], m_rcTextPadding.top,
                  m_rcTextPadding.right, m_rcTextPadding.bottom, m_rcTextPadding.left, "Noto Sans CJK SC",
                  12);
    m_impl->css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(m_impl->css, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(entry), GTK_STYLE_PROVIDER(m_impl->css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_set_size_request(entry, w, h);
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
    gtk_entry_set_text(GTK_ENTRY(entry), m_impl->pendingText.c_str());
    gtk_fixed_put(GTK_FIXED(m_pManager->GetFixed()), entry, m_rcItem.left, m_rcItem.top);
    g_signal_connect(entry, "changed", G_CALLBACK(OnEntryChanged), this);
    g_signal_connect(entry, "activate", G_CALLBACK(OnEntryActivate), this);
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(OnEntryFocusIn), this);
    if (m_bVisible)
        gtk_widget_show(entry);
}

CDuiString CEditUI::GetText() const
{
    if (m_impl->entry)
        return gtk_entry_get_text(GTK_ENTRY(m_impl->entry));
    return m_impl->pendingText;
}

void CEditUI::SetText(const char* text)
{
    const char* value = text ? text : "";
    m_impl->pendingText = value;
    if (!m_impl->entry)
        return;
    // The program's own change is no user change: no "textchanged".
    m_impl->settingText = true;
    gtk_entry_set_text(GTK_ENTRY(m_impl->entry), value);
    gtk_editable_set_position(GTK_EDITABLE(m_impl->entry), -1);
    m_impl->settingText = false;
}

void CEditUI::SetVisible(bool visible)
{
    CControlUI::SetVisible(visible);
    if (m_impl->entry)
        gtk_widget_set_visible(m_impl->entry, visible);
}

void CEditUI::Paint(cairo_t* cr)
{
    // The entry draws itself; the rectangle is filled in case it is not mapped yet.
    cairo_save(cr);
    cairo_set_source_rgba(cr, m_impl->bk[0], m_impl->bk[1], m_impl->bk[2], m_impl->bk[3]);
    cairo_rectangle(cr, m_rcItem.left, m_rcItem.top, m_rcItem.right - m_rcItem.left,
                    m_rcItem.bottom - m_rcItem.top);
    cairo_fill(cr);
    cairo_restore(cr);
}

void CEditUI::SetFocus()
{
    if (m_impl->entry)
        gtk_widget_grab_focus(m_impl->entry);
}

void CEditUI::NotifyUserChange()
{
    if (!m_impl->settingText && m_pManager)
        m_pManager->SendNotify(this, "textchanged");
}

void CEditUI::NotifyReturn()
{
    if (m_pManager)
        m_pManager->SendNotify(this, "return");
}
