// Drawing on GTK: pictures decoded by GdkPixbuf, painted and text laid out
// with cairo and Pango.

#include <gtk/gtk.h>

#include "UIInternalGtk.h"

namespace uikit {
namespace {

// The text laid out in the box as drawn: whole lines only, the last one
// ellipsized when the text needs more room.
PangoLayout* LayoutText(cairo_t* cr, const UIFont* font, const std::string& text, const RECT& box,
                        UITextAlign align, bool wrap)
{
    // DrawTextIn and TextFitsIn both build their layout here, so the check measures the same
    // layout that gets drawn. The caller owns the result and must unref it.
    int w = box.right - box.left, h = box.bottom - box.top;
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(layout, PangoFontOf(font));
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    // Pango counts in 1/1024 of a pixel, so a box 200 pixels wide is passed as 204800. Alignment
    // and the ellipsis both work against this width.
    pango_layout_set_width(layout, w * PANGO_SCALE);
    // Only lines that fit the box whole; the last shows an ellipsis when more
    // was to come (one line at least, as a single line is never left out).
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    if (wrap) {
        // Lines break between words, and inside a word only when it is too long for a line of its
        // own.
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

}  // namespace

// The caller owns the font and hands it back through ReleaseFont.
UIFont* MakeFont(const char* family, int pixelSize)
{
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, FontFamilies(family));
    // An absolute size is in pixels and does not follow the screen's DPI; a pixelSize of 12 is
    // stored as 12288.
    pango_font_description_set_absolute_size(font, pixelSize * PANGO_SCALE);
    return FontOf(font);
}

void ReleaseFont(UIFont* font)
{
    if (font)
        pango_font_description_free(PangoFontOf(font));
}

// The picture must not be null: its width and height are used as divisors below.
void DrawPicture(UICanvas* canvas, const UIPicture* picture, const RECT& dest, const RECT& clip)
{
    cairo_t* cr = CairoOf(canvas);
    GdkPixbuf* pixbuf = PixbufOf(picture);
    int w = dest.right - dest.left, h = dest.bottom - dest.top;
    cairo_save(cr);
    // The clip is given in canvas coordinates, so it has to be set before the translate and scale
    // change what coordinates mean.
    cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
    cairo_clip(cr);
    int pw = gdk_pixbuf_get_width(pixbuf), ph = gdk_pixbuf_get_height(pixbuf);
    cairo_translate(cr, dest.left, dest.top);
    // Scaling after the translate leaves dest's corner where it is. A 200x100 picture in a 100x50
    // dest is scaled by 0.5 both ways.
    if (pw != w || ph != h)
        cairo_scale(cr, static_cast<double>(w) / pw, static_cast<double>(h) / ph);
    // Cairo ties a source to the transform in force when it is set, so this must follow the
    // translate and scale.
    gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

void DrawTextIn(UICanvas* canvas, const UIFont* font, const std::string& text, const RECT& box,
                UITextAlign align, bool wrap)
{
    cairo_t* cr = CairoOf(canvas);
    PangoLayout* layout = LayoutText(cr, font, text, box, align, wrap);
    cairo_save(cr);
    cairo_rectangle(cr, box.left, box.top, box.right - box.left, box.bottom - box.top);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Clipping clears the current path and point, so the text's start is set only after it.
    cairo_move_to(cr, box.left, box.top);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);
}

bool TextFitsIn(const UIFont* font, const std::string& text, const RECT& box, UITextAlign align, bool wrap)
{
    // Nothing is drawn here; the 1x1 surface only provides the cairo context that LayoutText
    // needs.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = LayoutText(cr, font, text, box, align, wrap);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    int w = box.right - box.left, h = box.bottom - box.top;
    bool fits = !pango_layout_is_ellipsized(layout) && ink.x >= 0 && ink.y >= 0 && ink.x + ink.width <= w &&
                ink.y + ink.height <= h && logical.x >= 0 && logical.x + logical.width <= w;
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return fits;
}

void DrawFocusFrame(UICanvas* canvas, const RECT& rc)
{
    cairo_t* cr = CairoOf(canvas);
    static const double dash[] = {1.0, 1.0};
    cairo_save(cr);
    cairo_set_line_width(cr, 1.0);
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);  // crisp dots
    cairo_set_source_rgb(cr, 0, 0, 0);
    // The half pixel centres the one-pixel line on a pixel column or row. For an rc from 0 to 100
    // the sides run at 2.5 and 97.5, painting columns 2 and 97 and leaving two free pixels
    // outside.
    cairo_rectangle(cr, rc.left + 2.5, rc.top + 2.5, rc.right - rc.left - 5, rc.bottom - rc.top - 5);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace uikit

// Returns null when the data can't be decoded; otherwise the caller owns one reference, dropped by
// ReleasePicture.
UIPicture* DecodePicture(const unsigned char* data, size_t size)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    // Closing tells the decoder that no more data follows, so a picture cut short may fail only
    // there.
    if (gdk_pixbuf_loader_write(loader, data, size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf it returns; without this reference the picture would go away
        // with the loader below.
        if (pixbuf)
            g_object_ref(pixbuf);
    } else {
        // GdkPixbuf warns when a loader is dropped unclosed, so it is closed after a failed write
        // too. A second close does nothing.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return uikit::PictureOf(pixbuf);
}

void ReleasePicture(UIPicture* picture)
{
    if (picture)
        g_object_unref(uikit::PixbufOf(picture));
}

SIZE PictureSize(const UIPicture* picture)
{
    if (!picture)
        return {0, 0};
    GdkPixbuf* pixbuf = uikit::PixbufOf(picture);
    return {gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
}

unsigned int PicturePixel(const UIPicture* picture, int x, int y)
{
    GdkPixbuf* pixbuf = uikit::PixbufOf(picture);
    // A missing picture or a point outside it gives 0, which is also the value of a black pixel.
    if (!pixbuf || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(pixbuf) || y >= gdk_pixbuf_get_height(pixbuf))
        return 0;
    // Rows may be padded at the end, so the step from row to row is the rowstride, not width times
    // channels.
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    // Packed as 0xRRGGBB: red 255, green 128, blue 0 gives 0xFF8000. Any alpha channel is ignored.
    return (static_cast<unsigned>(p[0]) << 16) | (static_cast<unsigned>(p[1]) << 8) | p[2];
}
