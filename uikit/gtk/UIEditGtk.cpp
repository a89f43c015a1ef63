// The edit box on GTK: a GtkEntry in the window's fixed container, over the
// control's rectangle.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "UIInternalGtk.h"
#include "UIManager.h"

// --- CEditUI -------------------------------------------------------------------------------

struct CEditUI::Impl {
    GtkWidget* entry = nullptr;
    GtkCssProvider* css = nullptr;
};

using namespace uikit;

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
    // FALSE lets GTK's own focus-in handling run after this; returning TRUE would stop it, and the
    // entry would miss its caret and input method setup.
    return FALSE;
}
}  // namespace

CEditUI::CEditUI() : m_impl(std::make_unique<Impl>()) {}

CEditUI::~CEditUI()
{
    if (m_impl->entry) {
        // The handlers hold this as a bare pointer, so they are disconnected first, matched by
        // that pointer; a signal emitted while the entry is being destroyed then cannot reach a
        // half-destroyed control.
        g_signal_handlers_disconnect_matched(m_impl->entry, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             this);
        gtk_widget_destroy(m_impl->entry);
        // Destroying takes the entry out of its container; this drops the control's own reference,
        // taken in OnAttach.
        g_object_unref(m_impl->entry);
    }
    if (m_impl->css)
        g_object_unref(m_impl->css);
}

void CEditUI::OnAttach()
{
    WindowRec* rec = m_pManager ? FindRec(m_pManager->GetPaintWindow()) : nullptr;
    // A second attach keeps the existing entry. Without a window record or its container nothing
    // is built, and the text stays in m_sText alone.
    if (m_impl->entry || !rec || !rec->fixed)
        return;
    GtkWidget* entry = gtk_entry_new();
    // The new widget's reference is floating. Sinking it makes it the control's own, so the
    // pointer stays valid even if the container lets go of the entry first.
    g_object_ref_sink(entry);
    m_impl->entry = entry;
    gtk_entry_set_has_frame(GTK_ENTRY(entry), FALSE);
    int w = m_rcItem.right - m_rcItem.left, h = m_rcItem.bottom - m_rcItem.top;
    char css[1024];
    // Colour parts from 0 to 1 become 0 to 255, rounded to nearest: 0.5 gives 127.5 + 0.5, so 128.
    // Alpha is passed as it is, since CSS takes it as a fraction.
    auto c = [](double v) { return static_cast<int>(v * 255 + 0.5); };
    std::snprintf(css, sizeof css,
                  "entry { background: rgba(%d,%d,%d,%.3f); color: rgba(%d,%d,%d,%.3f);"
                  " padding: %dpx %dpx %dpx %dpx; margin: 0; border: none; border-radius: 0;"
                  " box-shadow: none; outline: none; min-height: 0; min-width: 0;"
                  " font-family: \"%s\"; font-size: %dpx; }",
                  c(m_bkColor[0]), c(m_bkColor[1]), c(m_bkColor[2]), m_bkColor[3], c(m_textColor[0]),
                  c(m_textColor[1]), c(m_textColor[2]), m_textColor[3], m_rcTextPadding.top,
                  m_rcTextPadding.right, m_rcTextPadding.bottom, m_rcTextPadding.left, "Noto Sans CJK SC",
                  12);
    m_impl->css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(m_impl->css, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(entry), GTK_STYLE_PROVIDER(m_impl->css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_set_size_request(entry, w, h);
    // A size request is only a minimum, and an entry's default width in characters could exceed a
    // narrow rectangle; one character lets the request decide.
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
    // Set before the handlers are connected, so the initial text is not reported as a change by
    // the user.
    gtk_entry_set_text(GTK_ENTRY(entry), m_sText.c_str());
    gtk_fixed_put(GTK_FIXED(rec->fixed), entry, m_rcItem.left, m_rcItem.top);
    g_signal_connect(entry, "changed", G_CALLBACK(OnEntryChanged), this);
    g_signal_connect(entry, "activate", G_CALLBACK(OnEntryActivate), this);
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(OnEntryFocusIn), this);
    if (m_bVisible)
        gtk_widget_show(entry);
}

CDuiString CEditUI::GetText() const
{
    // Once the entry exists it holds what the user typed; m_sText answers only before that.
    if (m_impl->entry)
        return gtk_entry_get_text(GTK_ENTRY(m_impl->entry));
    return m_sText;
}

void CEditUI::SetEntryText(const std::string& text)
{
    if (!m_impl->entry)
        return;
    // The "changed" handler is still connected, so a different text runs NotifyUserChange before
    // this call returns.
    gtk_entry_set_text(GTK_ENTRY(m_impl->entry), text.c_str());
    // -1 puts the caret after the last character.
    gtk_editable_set_position(GTK_EDITABLE(m_impl->entry), -1);
}

void CEditUI::SetVisible(bool visible)
{
    CControlUI::SetVisible(visible);
    if (m_impl->entry)
        gtk_widget_set_visible(m_impl->entry, visible);
}

void CEditUI::Paint(UICanvas* canvas)
{
    cairo_t* cr = CairoOf(canvas);
    // The entry draws itself; the rectangle is filled in case it is not mapped yet.
    cairo_save(cr);
    cairo_set_source_rgba(cr, m_bkColor[0], m_bkColor[1], m_bkColor[2], m_bkColor[3]);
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

void* CEditUI::SystemEntry() const
{
    return m_impl->entry;
}
