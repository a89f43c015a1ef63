// Draws the installer's skin: every picture of the skin archive, the outline
// picture of the shell window and the program icon; and renders a contact
// sheet of a drawn skin.
//
//   orvane_skingen draw DIR              writes 000NN.bmp, Outline.png, Orvane.ico into DIR,
//                                        and the same pictures at twice the resolution
//                                        as 000NN@2x.bmp, Outline@2x.png; the pictures
//                                        with captions again in English, in DIR/en
//   orvane_skingen sheet DIR OUT.png     renders every picture of DIR onto one sheet
//
// The pictures are uncompressed 24-bit Windows bitmaps at the exact size of
// the control they are drawn in; lettering uses the Noto Serif CJK face. The
// @2x set, for displays scaled by 2, is drawn again at twice the resolution
// (not enlarged): every measure below is in 1x pixels and the surfaces carry
// the scale. The captions are rows of the player's texts (PlayerTexts.def),
// so a picture says what the windows' texts say.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LittleEndian.h"
#include "PlayerText.h"

namespace {

// ---------------------------------------------------------------- basics

struct Rgb {
    // Channels run from 0 to 1 and are straight, not multiplied by any opacity; cairo takes them
    // in this form and the alpha travels separately.
    double r, g, b;
};

// Takes 0xRRGGBB and ignores the top byte. 0xD7B062 splits into 215, 176 and 98 and becomes about
// 0.84, 0.69 and 0.38.
Rgb Hex(uint32_t v)
{
    return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0};
}

// Linear blend per channel: t = 0 gives a, t = 1 gives b. t is not clamped, so a value outside
// 0..1 would run past the two colours.
Rgb Mix(Rgb a, Rgb b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The colour stays the context's source until another source is set, so a stroke or fill that
// follows without its own SetRgb reuses it.
void SetRgb(cairo_t* cr, Rgb c, double a = 1.0)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, a);
}

void AddStop(cairo_pattern_t* p, double at, Rgb c, double a = 1.0)
{
    cairo_pattern_add_color_stop_rgba(p, at, c.r, c.g, c.b, a);
}

// Palette.
const Rgb kPaper = Hex(0xF1E9D6);
const Rgb kPaperDeep = Hex(0xE3D5B5);
const Rgb kInk = Hex(0x17181A);
const Rgb kGoldLight = Hex(0xF8E5AE);
const Rgb kGold = Hex(0xD7B062);
const Rgb kGoldDark = Hex(0x8E6A2C);
const Rgb kBronzeLight = Hex(0xB98146);
const Rgb kBronze = Hex(0x8A5527);
const Rgb kBronzeDark = Hex(0x4F2E12);
const Rgb kBannerTop = Hex(0x5A6D7F);
const Rgb kBannerBottom = Hex(0x3A4B5B);
const Rgb kTealTop = Hex(0x0D5956);
const Rgb kTealBottom = Hex(0x023530);
const Rgb kAskBody = Hex(0xCFD6D9);

// Deterministic hash noise: the pictures come out the same on every run.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed)
{
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the same inputs give the same grain
    // everywhere. Signed integers would make the overflow undefined.
    uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    // The shifts fold the high bits down into the low ones. Rand01 keeps just the low 24 bits, so
    // the last fold decides how well neighbouring coordinates are told apart.
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Uniform in [0, 1): the low 24 bits over 2^24, so the largest result is 16777215/16777216 and 1
// itself is not reached.
double Rand01(uint32_t x, uint32_t y, uint32_t seed)
{
    return (Hash(x, y, seed) & 0xFFFFFF) / double(0x1000000);
}

// Smooth noise in [0, 1): a random value sits on each integer lattice point, and a position
// between four points blends them, first along x and then along y.
double ValueNoise(double x, double y, uint32_t seed)
{
    // floor, not a plain cast, because a cast rounds toward zero. For x = -0.5 floor gives cell -1
    // and fx = 0.5, while a cast would give cell 0 and a negative fraction.
    int xi = int(std::floor(x)), yi = int(std::floor(y));
    double fx = x - xi, fy = y - yi;
    // Negative lattice indices wrap to large unsigned values. That is harmless to the pattern,
    // since a given index wraps to the same value each time.
    auto at = [&](int a, int b) { return Rand01(uint32_t(a), uint32_t(b), seed); };
    // The smoothstep curve 3f² - 2f³ has zero slope at 0 and 1, so adjoining cells meet without a
    // visible crease. A quarter of the way in, the weight is 0.156 instead of 0.25.
    double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    double top = at(xi, yi) + (at(xi + 1, yi) - at(xi, yi)) * sx;
    double bot = at(xi, yi + 1) + (at(xi + 1, yi + 1) - at(xi, yi + 1)) * sx;
    return top + (bot - top) * sy;
}

// Sums octaves of ValueNoise, each about twice as fine and half as strong as the one before, and
// divides by the total weight. The result stays in [0, 1) whatever the octave count; with five the
// weight is 0.96875. octaves must be at least 1, or the division is 0/0.
double Fbm(double x, double y, uint32_t seed, int octaves = 5)
{
    double sum = 0, amp = 0.5, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        // Each octave gets a seed of its own. With one shared seed the octaves would read the same
        // lattice values and repeat one another's shapes.
        sum += amp * ValueNoise(x, y, seed + uint32_t(i) * 101u);
        norm += amp;
        // The factor is slightly off 2, so the lattice lines of successive octaves drift apart
        // instead of falling on top of each other.
        x *= 2.03;
        y *= 2.03;
        amp *= 0.5;
    }
    return sum / norm;
}

double Clamp01(double v)
{
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// Device pixels per picture pixel of the set being drawn: 1, or 2 for the
// @2x set.
int g_scale = 1;

// The language of the captions being drawn: Chinese for the archive's root,
// English for its en/ folder.
Language g_language = Language::Chinese;

const char* Caption(TextId id)
{
    // The language is looked up at the moment of the call, so g_language has to be set before a
    // picture is drawn, and a caption kept in a table belongs to the language in force when the
    // table was built.
    return PlayerTextIn(id, g_language);
}

// Letter spacing: the wide spacing that sets off two Chinese characters on a
// plaque would pull a word of Latin letters apart.
double Spacing(double chinese)
{
    // Other languages keep narrow spacing and lose the wide one: 14 becomes 1, 3 becomes 1, and
    // 0.5 would stay 0.5.
    return g_language == Language::Chinese ? chinese : std::min(chinese, 1.0);
}

// A caption's size in pixels: a small button that holds two or four Chinese
// characters holds a word of six or seven letters only a size smaller.
double Size(double chinese, double english)
{
    return g_language == Language::Chinese ? chinese : english;
}

// A w x h picture (in 1x pixels) at the set's resolution.
cairo_surface_t* NewSurface(int w, int h)
{
    // At scale 2 the 465 x 267 stage becomes 930 x 534 device pixels. A new image surface starts
    // fully transparent, and the caller has to destroy it.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * g_scale, h * g_scale);
    // With the device scale set, drawing calls go on using 1x coordinates. The raw pixel data and
    // cairo_image_surface_get_width and get_height still count device pixels, so code that touches
    // pixels directly has to convert by itself.
    cairo_surface_set_device_scale(s, g_scale, g_scale);
    return s;
}

// Adds a fine grain to an opaque surface (paper fibre, metal grain). The
// region is in 1x pixels; the grain is as fine as the surface's pixels.
void AddGrain(cairo_surface_t* s, int x0, int y0, int w, int h, double amount, uint32_t seed)
{
    // The loops below index raw memory, so the region is converted to device pixels first. It must
    // lie wholly inside the surface, because nothing here clips it.
    x0 *= g_scale;
    y0 *= g_scale;
    w *= g_scale;
    h *= g_scale;
    // cairo may hold drawing back, so pending work is flushed before the memory is read, and the
    // surface is marked dirty after the loop so that cairo drops whatever it has cached of the old
    // pixels.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            uint32_t* p = reinterpret_cast<uint32_t*>(data + y * stride) + x;
            // Two noises add up: independent specks of up to ±amount, and a softer one of up to
            // ±amount/2 that is longer down than across. With amount 2.2 a channel moves by at
            // most about 3 levels. One value serves all three channels, so the grain changes
            // brightness and not hue.
            double n = (Rand01(uint32_t(x), uint32_t(y), seed) - 0.5) * 2 * amount +
                       (ValueNoise(x / 3.0, y / 11.0, seed + 7) - 0.5) * amount;
            int a = int(*p >> 24);
            // The pixels hold premultiplied colour, so the shift is weakened by the alpha and the
            // result is held between 0 and a. A channel above its alpha would not be a valid
            // premultiplied pixel.
            auto ch = [&](int shift) {
                int v = int((*p >> shift) & 255) + int(std::lround(n * a / 255.0));
                return uint32_t(std::clamp(v, 0, a)) << shift;
            };
            *p = (uint32_t(a) << 24) | ch(16) | ch(8) | ch(0);
        }
    }
    cairo_surface_mark_dirty(s);
}

// ---------------------------------------------------------------- lettering

const char* kCaptionFace = "Noto Serif CJK SC";

// Builds a one-style layout that the caller must release with g_object_unref. The size is in 1x
// pixels; the context's scale enlarges the glyphs for the 2x set.
PangoLayout* MakeLayout(cairo_t* cr, const char* text, const char* face, double px, PangoWeight weight,
                        double letterSpacingPx = 0)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_ON);
    // Options set on the layout's context take precedence over those of the surface, so
    // antialiasing and hinting stay the same for every caption. They are copied, which is why fo
    // can be destroyed at once.
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), fo);
    cairo_font_options_destroy(fo);
    PangoFontDescription* fd = pango_font_description_new();
    pango_font_description_set_family(fd, face);
    pango_font_description_set_weight(fd, weight);
    // An absolute size is counted in device units and not in points, so the lettering does not
    // change with the machine's dots-per-inch setting.
    pango_font_description_set_absolute_size(fd, px * PANGO_SCALE);
    pango_layout_set_font_description(layout, fd);
    pango_font_description_free(fd);
    if (letterSpacingPx != 0) {
        PangoAttrList* attrs = pango_attr_list_new();
        // The list takes over the attribute, and the layout takes its own reference to the list,
        // so only the list is released here. An attribute with no range set covers the whole text.
        pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(int(letterSpacingPx * PANGO_SCALE)));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(layout, text, -1);
    return layout;
}

// Ink extents of a layout in pixels.
PangoRectangle InkExtents(PangoLayout* layout)
{
    // The ink box can start away from the layout's origin, so its x and y are offsets that callers
    // subtract to place the visible glyphs. The logical box, which includes line spacing, would
    // leave captions looking off centre.
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    return ink;
}

// Engraved and GoldOnDark bring their own colours and shade them with dim. Plain draws in whatever
// source the caller has set and takes no notice of dim.
enum class TextLook { Engraved, GoldOnDark, Plain };

// Draws text centred on (cx, cy) by its ink box. Engraved: gold with a dark
// cut below and a light edge above, for metal plaques.
void DrawCaption(cairo_t* cr, const char* text, double cx, double cy, double px, TextLook look,
                 double spacing = 0, double dim = 1.0, const char* face = kCaptionFace,
                 PangoWeight weight = PANGO_WEIGHT_BOLD)
{
    // The layout is measured before anything is drawn, so a caption centres itself whatever its
    // language or width; nothing here shrinks or wraps a text that is too wide for its button.
    PangoLayout* layout = MakeLayout(cr, text, face, px, weight, spacing);
    PangoRectangle ink = InkExtents(layout);
    // Trailing letter spacing is part of the ink box of the last glyph in Pango;
    // centre on the glyphs themselves.
    double x = std::round(cx - ink.width / 2.0 - ink.x + (spacing > 0 ? spacing / 2.0 : 0));
    // Taking away half the ink height and the ink's own offset puts the middle of the glyphs on
    // cy. With cy = 19.5, an ink height of 13 and an ink.y of 4 this gives 9. Rounding keeps the
    // layout on whole 1x pixels, so stems stay sharp.
    double y = std::round(cy - ink.height / 2.0 - ink.y);
    cairo_save(cr);
    if (look == TextLook::Engraved) {
        // The face is painted last, over the shadow and the light edge, so of those two just the
        // rims that stick out remain visible. Each pass builds the path anew because cairo_fill
        // consumes it.
        cairo_move_to(cr, x, y + 1);
        pango_cairo_layout_path(cr, layout);
        SetRgb(cr, Hex(0x1E0E04), 0.85);
        cairo_fill(cr);
        cairo_move_to(cr, x, y - 0.6);
        pango_cairo_layout_path(cr, layout);
        SetRgb(cr, kGoldLight, 0.35 * dim);
        cairo_fill(cr);
        cairo_move_to(cr, x, y);
        pango_cairo_layout_path(cr, layout);
        // The gradient spans exactly the ink box, so a small caption and a large one both run
        // through the full range from light to dark gold.
        cairo_pattern_t* g = cairo_pattern_create_linear(0, y + ink.y, 0, y + ink.y + ink.height);
        // dim blends from a dull tone to the bright one: 1 is full gold, and a pressed plaque
        // passes 0.80, which greys the lettering a little.
        AddStop(g, 0, Mix(Hex(0x8A6A30), Hex(0xFFF8E0), dim));
        AddStop(g, 0.45, Mix(Hex(0x6A4E20), Hex(0xF8DC96), dim));
        AddStop(g, 1, Mix(Hex(0x4A3412), Hex(0xD9A550), dim));
        cairo_set_source(cr, g);
        cairo_fill(cr);
        // The context keeps its own reference while the pattern is its source, so the local
        // reference can be dropped here.
        cairo_pattern_destroy(g);
    } else if (look == TextLook::GoldOnDark) {
        cairo_move_to(cr, x, y + 1);
        pango_cairo_layout_path(cr, layout);
        SetRgb(cr, Hex(0x0B1218), 0.55);
        cairo_fill(cr);
        cairo_move_to(cr, x, y);
        pango_cairo_layout_path(cr, layout);
        cairo_pattern_t* g = cairo_pattern_create_linear(0, y + ink.y, 0, y + ink.y + ink.height);
        AddStop(g, 0, Mix(Hex(0x6E5A34), kGoldLight, dim));
        AddStop(g, 1, Mix(Hex(0x5A4622), Hex(0xD9AE57), dim));
        cairo_set_source(cr, g);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
    } else {
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
    }
    cairo_restore(cr);
    g_object_unref(layout);
}

// ---------------------------------------------------------------- motifs

// An auspicious cloud: a cluster of lobes with curling spirals and a trailing
// tail, drawn as a pale wash with a fine outline.
void CloudPath(cairo_t* cr, double cx, double cy, double s, bool flip)
{
    // Offsets and radii are in units of the cloud's size s, so one table serves clouds of every
    // size.
    struct Lobe {
        double x, y, r;
    };
    const Lobe lobes[] = {{-1.35, 0.15, 0.55}, {-0.55, -0.30, 0.72}, {0.45, -0.42, 0.80},
                          {1.30, -0.05, 0.58}, {0.55, 0.35, 0.50},   {-0.40, 0.40, 0.45}};
    for (const Lobe& l : lobes) {
        // Flipping mirrors x alone, so the cloud faces the other way but keeps its light top and
        // flat foot.
        double x = cx + (flip ? -l.x : l.x) * s, y = cy + l.y * s;
        // Without a new sub-path cairo would join the end of one circle to the start of the next
        // with a straight line.
        cairo_new_sub_path(cr);
        cairo_arc(cr, x, y, l.r * s, 0, 2 * M_PI);
    }
}

// Adds a curl to the current path and leaves the stroking to the caller. The radius grows from 15%
// of r at the start to r at the end, while the angle covers the given number of turns. In cairo y
// points down, so a growing angle runs clockwise on the picture.
void Spiral(cairo_t* cr, double cx, double cy, double r, double turns, double start, bool ccw)
{
    // Sixty straight pieces are enough for curls this small: at 1.35 turns each piece bends by
    // about 8 degrees.
    const int steps = 60;
    for (int i = 0; i <= steps; ++i) {
        double t = double(i) / steps;
        double a = start + (ccw ? -1 : 1) * t * turns * 2 * M_PI;
        double rr = r * (0.15 + 0.85 * t);
        double x = cx + rr * std::cos(a), y = cy + rr * std::sin(a);
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
}

void DrawCloud(cairo_t* cr, double cx, double cy, double s, Rgb wash, Rgb line, double alpha, bool flip,
               bool tail = true)
{
    cairo_save(cr);
    // The cloud is drawn opaque in a group and faded once at the end. Fading each stroke
    // separately would let the overlapping lobes, lines and tail show through one another.
    cairo_push_group(cr);
    // Tail: a tapering ribbon trailing away from the cluster.
    if (tail) {
        // The tail leaves to the left, and to the right when flipped. It reaches 3.9 times s from
        // the centre, which decides how close to a picture's edge a cloud with a tail can stand.
        double d = flip ? 1 : -1;
        cairo_move_to(cr, cx + d * 1.2 * s, cy + 0.35 * s);
        cairo_curve_to(cr, cx + d * 2.2 * s, cy + 0.55 * s, cx + d * 3.0 * s, cy + 0.15 * s, cx + d * 3.9 * s,
                       cy + 0.45 * s);
        cairo_curve_to(cr, cx + d * 3.0 * s, cy + 0.42 * s, cx + d * 2.2 * s, cy + 0.85 * s, cx + d * 1.0 * s,
                       cy + 0.72 * s);
        cairo_close_path(cr);
        SetRgb(cr, wash, 1);
        cairo_fill_preserve(cr);
        SetRgb(cr, line, 1);
        // The lower bound keeps lines of the smallest clouds from thinning out to nothing; at s =
        // 7 the factor alone would give 0.42 pixels.
        cairo_set_line_width(cr, std::max(0.8, s * 0.06));
        cairo_stroke(cr);
    }
    CloudPath(cr, cx, cy, s, flip);
    SetRgb(cr, line, 1);
    cairo_set_line_width(cr, std::max(1.6, s * 0.14));
    // All lobes are outlined first and filled afterwards. The fill hides the inner half of each
    // line and the arcs that run inside neighbouring lobes, which leaves one outline round the
    // whole cluster.
    cairo_stroke_preserve(cr);
    SetRgb(cr, wash, 1);
    cairo_fill(cr);
    // Curls inside the larger lobes.
    cairo_set_line_width(cr, std::max(0.9, s * 0.07));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    SetRgb(cr, line, 1);
    double f = flip ? -1 : 1;
    // The three curls sit on the centres of the second, third and fourth lobes in CloudPath, with
    // smaller radii than those lobes. If a lobe is moved there, its curl has to move here.
    Spiral(cr, cx + f * -0.55 * s, cy - 0.30 * s, 0.48 * s, 1.35, M_PI * 0.9, !flip);
    cairo_stroke(cr);
    Spiral(cr, cx + f * 0.45 * s, cy - 0.42 * s, 0.55 * s, 1.5, M_PI * 0.2, flip);
    cairo_stroke(cr);
    Spiral(cr, cx + f * 1.30 * s, cy - 0.05 * s, 0.36 * s, 1.2, M_PI * 1.6, !flip);
    cairo_stroke(cr);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

// A range of distant mountains as an ink wash: a ridge line from fractal
// noise, filled with a wash that fades toward the foot.
void DrawMountains(cairo_t* cr, double x0, double x1, double baseY, double height, uint32_t seed, Rgb ink,
                   double alpha, double peakAt, double peakWidth)
{
    cairo_save(cr);
    // The outline starts and ends two pixels below the foot, where the wash has already faded to
    // nothing, so the closing edge does not show.
    cairo_move_to(cr, x0, baseY + 2);
    for (double x = x0; x <= x1 + 0.5; x += 1) {
        double t = (x - peakAt) / peakWidth;
        // A bell curve gives the range its shape: full height at peakAt, about 37% at one
        // peakWidth to either side, and almost flat at two.
        double envelope = std::exp(-t * t);
        // y is held at 0.5, so the two-dimensional noise is read along one line and serves as a
        // ridge profile, with features about 38 pixels wide.
        double n = Fbm(x / 38.0, 0.5, seed, 5);
        // The noise lifts the ridge to between 0.55 and 1.30 of the envelope. With height 58 and
        // baseY 262 the summit lies between about y = 230 and y = 187. The gradient below starts
        // at 1.3 times the height to match this upper limit.
        double y = baseY - height * envelope * (0.55 + 0.75 * n);
        cairo_line_to(cr, x, y);
    }
    cairo_line_to(cr, x1, baseY + 2);
    cairo_close_path(cr);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, baseY - height * 1.3, 0, baseY);
    AddStop(g, 0, ink, alpha);
    AddStop(g, 0.55, ink, alpha * 0.55);
    AddStop(g, 1, ink, 0);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_restore(cr);
}

// A small vermilion seal with characters cut out of it, in one column.
void DrawSeal(cairo_t* cr, double x, double y, double size, const char* text)
{
    cairo_save(cr);
    // The seal needs a group of its own because its lettering erases what lies under it. Inside
    // the group that is just the red square; drawn directly, it would erase the paper too.
    cairo_push_group(cr);
    Rgb red = Hex(0xB3261E);
    cairo_rectangle(cr, x, y, size, size);
    SetRgb(cr, red, 1);
    cairo_fill(cr);
    // DEST_OUT removes what is already there in proportion to the source's alpha; the source's
    // colour plays no part. At 0.9 a tenth of the red stays behind in the cut.
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OUT);
    cairo_rectangle(cr, x + 1.5, y + 1.5, size - 3, size - 3);
    SetRgb(cr, Hex(0x000000), 0.9);
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
    std::vector<std::string> chars;
    for (const char* p = text; *p;) {
        // A UTF-8 lead byte of 0xE0 or more is taken as the start of a three-byte character, which
        // is the form of the common Chinese characters; any other byte is taken as a character by
        // itself.
        int len = (static_cast<unsigned char>(*p) >= 0xE0) ? 3 : 1;
        chars.emplace_back(p, size_t(len));
        p += len;
    }
    // The column's height, less a margin of 2.5 at each end, is shared equally. A seal of size 22
    // with two characters has cells 8.5 high.
    double cell = (size - 5) / double(chars.size());
    for (size_t i = 0; i < chars.size(); ++i) {
        PangoLayout* l = MakeLayout(cr, chars[i].c_str(), kCaptionFace, cell, PANGO_WEIGHT_HEAVY);
        PangoRectangle e = InkExtents(l);
        double cx = x + size / 2, cy = y + 2.5 + cell * (i + 0.5);
        // Scales the glyph until its ink fills the seal's width or the cell's height, whichever
        // limit comes first, so flat and tall characters both use their room. The lower bound of 1
        // avoids a division by zero for a glyph without ink.
        double sc =
            std::min((size - 7) / double(std::max(1, e.width)), (cell - 1) / double(std::max(1, e.height)));
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, sc, sc);
        // The ink's centre is put on the origin, which the translation has placed in the middle of
        // the cell, so scaling does not shift the character.
        cairo_move_to(cr, -e.x - e.width / 2.0, -e.y - e.height / 2.0);
        pango_cairo_layout_path(cr, l);
        // Restoring undoes the scaling but leaves the path alone, since cairo stores it already
        // transformed. The fill below therefore still hits the scaled glyph.
        cairo_restore(cr);
        SetRgb(cr, Hex(0x000000), 0.95);
        cairo_fill(cr);
        g_object_unref(l);
    }
    // Popping the group also brings back the state from before the push, so the operator is the
    // normal one again and the next paint lays the seal on the paper instead of erasing it.
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, 0.85);
    cairo_restore(cr);
}

// A path with cut corners (the plaque shape).
void ChamferPath(cairo_t* cr, double x, double y, double w, double h, double c)
{
    // Starts a fresh path, so anything not yet drawn on the context is dropped. c is the length of
    // the cut along both sides of a corner and should not exceed half of w or h.
    cairo_new_path(cr);
    cairo_move_to(cr, x + c, y);
    cairo_line_to(cr, x + w - c, y);
    cairo_line_to(cr, x + w, y + c);
    cairo_line_to(cr, x + w, y + h - c);
    cairo_line_to(cr, x + w - c, y + h);
    cairo_line_to(cr, x + c, y + h);
    cairo_line_to(cr, x, y + h - c);
    cairo_line_to(cr, x, y + c);
    cairo_close_path(cr);
}

// A bronze plaque filling (x, y, w, h) with an engraved gold caption.
void DrawPlaque(cairo_t* cr, double x, double y, double w, double h, const char* caption, double px,
                double spacing, bool pressed, uint32_t seed)
{
    // The cut grows with the plaque up to 9 pixels: a height of 33 gives 7.26, a height of 49
    // would give 10.78 and is held at 9.
    double c = std::min(9.0, h * 0.22);
    cairo_save(cr);
    // Soft shadow on the paper.
    if (!pressed) {
        // Three overlapping copies at 10% make a soft edge: where all three meet they cover about
        // 27%, and toward the bottom fewer of them overlap.
        for (int i = 3; i >= 1; --i) {
            ChamferPath(cr, x + 0.5, y + 1.5 + i * 0.5, w - 1, h - 2.5, c);
            SetRgb(cr, Hex(0x2A1A0A), 0.10);
            cairo_fill(cr);
        }
    }
    // The face is inset and 3 pixels shorter than the picture, which leaves room for the shadow. A
    // pressed face sits half a pixel lower and has no shadow, so it looks pushed in.
    double bx = x + 1, by = y + (pressed ? 1.5 : 1), bw = w - 2, bh = h - 3;
    ChamferPath(cr, bx, by, bw, bh, c);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, by, 0, by + bh);
    if (!pressed) {
        AddStop(g, 0, Hex(0xC48B4C));
        AddStop(g, 0.18, kBronzeLight);
        AddStop(g, 0.55, kBronze);
        AddStop(g, 1, Hex(0x5A3313));
    } else {
        // The pressed gradient runs the other way, dark at the top and lighter at the foot, as a
        // hollow lit from above would look.
        AddStop(g, 0, Hex(0x5C3616));
        AddStop(g, 0.35, Hex(0x72451F));
        AddStop(g, 1, Hex(0x8A5527));
    }
    cairo_set_source(cr, g);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    SetRgb(cr, Hex(0x2E1A08), 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // Brushed metal.
    ChamferPath(cr, bx + 1, by + 1, bw - 2, bh - 2, c - 0.5);
    // The streaks and the sheen are plain rectangles; this clip cuts them to the plaque's corners.
    cairo_clip(cr);
    for (int i = 0; i < int(bh); ++i) {
        // Each row gets a random strength from -0.05 to 0.05: positive ones lighten the row and
        // negative ones darken it. The seed differs from plaque to plaque, so no two share the
        // same streaks.
        double a = (Rand01(uint32_t(i), 3, seed) - 0.5) * 0.10;
        cairo_rectangle(cr, bx, by + i, bw, 1);
        if (a > 0)
            SetRgb(cr, Hex(0xFFE2B0), a);
        else
            SetRgb(cr, Hex(0x1A0C02), -a);
        cairo_fill(cr);
    }
    // Light from above: a sheen across the upper half.
    cairo_pattern_t* sheen = cairo_pattern_create_linear(0, by, 0, by + bh * 0.5);
    AddStop(sheen, 0, Hex(0xFFF0D0), pressed ? 0.04 : 0.22);
    AddStop(sheen, 1, Hex(0xFFF0D0), 0);
    cairo_rectangle(cr, bx, by, bw, bh * 0.5);
    cairo_set_source(cr, sheen);
    cairo_fill(cr);
    cairo_pattern_destroy(sheen);
    cairo_reset_clip(cr);
    // Bevel: bright upper edge, dark lower edge.
    cairo_set_line_width(cr, 1);
    // A line one pixel wide covers exactly one pixel row when its centre lies on a half. For the
    // raised face by is 1, so by + 1.5 = 2.5 fills row 2 and stays sharp.
    cairo_move_to(cr, bx + c + 0.5, by + 1.5);
    cairo_line_to(cr, bx + bw - c - 0.5, by + 1.5);
    SetRgb(cr, Hex(0xF3D29A), pressed ? 0.15 : 0.65);
    cairo_stroke(cr);
    cairo_move_to(cr, bx + c + 0.5, by + bh - 1.5);
    cairo_line_to(cr, bx + bw - c - 0.5, by + bh - 1.5);
    SetRgb(cr, Hex(0x2A1505), pressed ? 0.2 : 0.5);
    cairo_stroke(cr);
    // Inner gold fillet.
    double in = std::max(3.0, h * 0.10);
    // A dark line is drawn first and the gold one around it a pixel further out, so the fillet
    // seems to throw a shadow inward. The inset is 4.9 for a height of 49 and 3.3 for a height of
    // 33.
    ChamferPath(cr, bx + in + 0.5, by + in + 0.5, bw - 2 * in - 1, bh - 2 * in - 1,
                std::max(2.0, c - in * 0.7));
    SetRgb(cr, Hex(0x2A1505), 0.55);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    ChamferPath(cr, bx + in - 0.5, by + in - 0.5, bw - 2 * in + 1, bh - 2 * in + 1,
                std::max(2.0, c - in * 0.7));
    SetRgb(cr, kGold, pressed ? 0.55 : 0.85);
    cairo_stroke(cr);
    // Diamond studs at both ends on the middle line.
    if (w > 90) {
        // Plaques up to 90 pixels wide go without studs, which would crowd the caption: the
        // 75-pixel browse button has none, while the 108- and 156-pixel ones have two.
        double my = by + bh / 2;
        for (double sx : {bx + in + 7.0, bx + bw - in - 7.0}) {
            cairo_move_to(cr, sx, my - 3.5);
            cairo_line_to(cr, sx + 3.5, my);
            cairo_line_to(cr, sx, my + 3.5);
            cairo_line_to(cr, sx - 3.5, my);
            cairo_close_path(cr);
            SetRgb(cr, kGold, pressed ? 0.6 : 0.95);
            cairo_fill_preserve(cr);
            SetRgb(cr, Hex(0x3A2008), 0.6);
            cairo_set_line_width(cr, 0.8);
            cairo_stroke(cr);
        }
    }
    cairo_restore(cr);
    // The caption moves down together with the face. For a height of 49 its centre is 23.5 when
    // raised and 25 when pressed, before DrawCaption rounds the position. It is drawn after the
    // restore, so the plaque's clip and line settings do not reach it.
    DrawCaption(cr, caption, x + w / 2 + (pressed ? 0.0 : 0.0), by + bh / 2 + (pressed ? 0.5 : -0.5), px,
                TextLook::Engraved, spacing, pressed ? 0.80 : 1.0);
}

// ---------------------------------------------------------------- pictures

const int kStageW = 465, kStageH = 267, kBannerH = 38;

// The stage background (00002.bmp), also the ground that the stage buttons'
// pictures are cut from, so the buttons sit seamlessly on it.
cairo_surface_t* DrawStageBackground()
{
    // The caller owns the surface. The layers are painted from back to front, and the grain comes
    // last because it works on finished pixels.
    cairo_surface_t* s = NewSurface(kStageW, kStageH);
    cairo_t* cr = cairo_create(s);
    // Paper: warm, slightly deeper toward the edges.
    SetRgb(cr, kPaper);
    cairo_paint(cr);
    cairo_pattern_t* v =
        cairo_pattern_create_radial(kStageW / 2.0, kStageH * 0.55, 60, kStageW / 2.0, kStageH * 0.55, 300);
    // The middle stays clear within a radius of 60 and the deeper tone reaches its full 0.75 at
    // 300. The upper corners are about 275 away from the centre, so they get roughly 0.67.
    AddStop(v, 0, kPaperDeep, 0);
    AddStop(v, 1, kPaperDeep, 0.75);
    cairo_set_source(cr, v);
    cairo_paint(cr);
    cairo_pattern_destroy(v);
    // Distant mountains in the lower corners, far from the texts.
    DrawMountains(cr, 0, 175, 262, 58, 11, Hex(0x55606A), 0.20, 40, 95);
    // In each corner a lower, darker range is laid over a taller, paler one, which makes the first
    // look nearer.
    DrawMountains(cr, 0, 140, 264, 30, 12, Hex(0x3C454E), 0.22, 70, 60);
    DrawMountains(cr, 300, 465, 262, 64, 13, Hex(0x55606A), 0.18, 425, 90);
    DrawMountains(cr, 330, 465, 264, 34, 14, Hex(0x3C454E), 0.22, 400, 55);
    // Clouds drifting across the paper.
    Rgb cloudWash = Hex(0xF7F1E3), cloudLine = Hex(0xB89A63);
    DrawCloud(cr, 398, 72, 15, cloudWash, cloudLine, 0.45, true);
    DrawCloud(cr, 52, 222, 12, cloudWash, cloudLine, 0.42, false);
    // This cloud has no tail because it stands close to the right edge: at size 10 the tail would
    // reach x = 430 + 39 = 469, past the picture's width of 465.
    DrawCloud(cr, 430, 205, 10, cloudWash, cloudLine, 0.38, true, false);
    DrawCloud(cr, 150, 150, 9, cloudWash, cloudLine, 0.22, false);
    // A flight of birds, faint.
    cairo_set_line_width(cr, 1.1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Each row holds the point where the wings meet and the span of one wing.
    const double birds[][3] = {{338, 58, 4.2}, {351, 63, 3.4}, {327, 66, 3.0}};
    for (const auto& b : birds) {
        // Each bird is a single stroke of two curves, left wing tip to body and body to right wing
        // tip. The two wings differ slightly, so the birds do not look stamped.
        cairo_move_to(cr, b[0] - b[2], b[1] - b[2] * 0.2);
        cairo_curve_to(cr, b[0] - b[2] * 0.5, b[1] - b[2] * 0.6, b[0] - b[2] * 0.2, b[1] - b[2] * 0.3, b[0],
                       b[1]);
        cairo_curve_to(cr, b[0] + b[2] * 0.2, b[1] - b[2] * 0.3, b[0] + b[2] * 0.5, b[1] - b[2] * 0.7,
                       b[0] + b[2], b[1] - b[2] * 0.4);
        SetRgb(cr, kInk, 0.35);
        cairo_stroke(cr);
    }
    // Banner along the top.
    cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, kBannerH);
    AddStop(bg, 0, kBannerTop);
    AddStop(bg, 1, kBannerBottom);
    // The banner is opaque and painted after the paper's motifs, so it covers whatever of them
    // reaches above row 38.
    cairo_rectangle(cr, 0, 0, kStageW, kBannerH);
    cairo_set_source(cr, bg);
    cairo_fill(cr);
    cairo_pattern_destroy(bg);
    // Brocade: a lattice of small diamonds woven into the banner.
    cairo_save(cr);
    // Diamonds on the first and last lattice rows reach past the banner's inner strip; the clip
    // trims them to rows 3 to 34.
    cairo_rectangle(cr, 0, 3, kStageW, kBannerH - 6);
    cairo_clip(cr);
    for (int row = 0; row < 5; ++row) {
        for (int col = -1; col < 40; ++col) {
            // Odd rows are shifted by half the 14-pixel pitch, which turns the grid into a
            // lattice. The columns run past both sides, so no gap opens at the edges.
            double cx = col * 14 + (row % 2) * 7, cy = 4 + row * 8;
            cairo_move_to(cr, cx, cy - 2.5);
            cairo_line_to(cr, cx + 2.5, cy);
            cairo_line_to(cr, cx, cy + 2.5);
            cairo_line_to(cr, cx - 2.5, cy);
            cairo_close_path(cr);
        }
    }
    // All diamonds are gathered into one path and filled once, so the faint tint has the same
    // strength throughout.
    SetRgb(cr, Hex(0xA9BCCB), 0.07);
    cairo_fill(cr);
    cairo_restore(cr);
    // Clouds on the banner, in a lighter blue.
    DrawCloud(cr, 178, 22, 7, Hex(0x6F8396), Hex(0x8FA4B6), 0.35, false);
    DrawCloud(cr, 300, 17, 6, Hex(0x6F8396), Hex(0x8FA4B6), 0.30, true);
    // The banner's lower edge: a gold band with a key-fret line.
    cairo_rectangle(cr, 0, kBannerH, kStageW, 1);
    SetRgb(cr, kGold, 0.95);
    cairo_fill(cr);
    // The banner's edge is stacked in rows: gold on 38, dark on 39 and 40, dull gold on 41, then a
    // shadow that fades over rows 42 to 47.
    cairo_rectangle(cr, 0, kBannerH + 1, kStageW, 2);
    SetRgb(cr, Hex(0x2B3843), 0.9);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, kBannerH + 3, kStageW, 1);
    SetRgb(cr, kGoldDark, 0.6);
    cairo_fill(cr);
    cairo_pattern_t* sh = cairo_pattern_create_linear(0, kBannerH + 4, 0, kBannerH + 10);
    AddStop(sh, 0, Hex(0x3A2A10), 0.18);
    AddStop(sh, 1, Hex(0x3A2A10), 0);
    cairo_rectangle(cr, 0, kBannerH + 4, kStageW, 6);
    cairo_set_source(cr, sh);
    cairo_fill(cr);
    cairo_pattern_destroy(sh);
    // Title in the middle of the banner.
    DrawCaption(cr, Caption(TextId::SkinBannerTitle), 250, 19.5, 13, TextLook::GoldOnDark, 1.5, 0.95);
    // Thin gold lines at the top and bottom edges.
    cairo_rectangle(cr, 0, 0, kStageW, 1);
    SetRgb(cr, Hex(0x2B3843));
    cairo_fill(cr);
    cairo_rectangle(cr, 0, 1, kStageW, 1);
    SetRgb(cr, kGold);
    cairo_fill(cr);
    // The foot mirrors the top: gold inside on row 265 and a dark line outside on row 266.
    cairo_rectangle(cr, 0, kStageH - 2, kStageW, 1);
    SetRgb(cr, kGold);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, kStageH - 1, kStageW, 1);
    SetRgb(cr, Hex(0x6B5224));
    cairo_fill(cr);
    // Seal in the lower right corner: a seal's characters are an ornament,
    // carved in Chinese whatever the captions' language.
    DrawSeal(cr, 430, 222, 22, PlayerTextIn(TextId::SkinSeal, Language::Chinese));
    cairo_destroy(cr);
    // Both grain regions stop short of the ruled lines. The paper's covers rows 42 to 264 and the
    // banner's rows 2 to 37, so the gold edges stay even. The paper gets the stronger grain.
    AddGrain(s, 0, kBannerH + 4, kStageW, kStageH - kBannerH - 6, 2.2, 5);
    AddGrain(s, 0, 2, kStageW, kBannerH - 2, 1.4, 6);
    return s;
}

// A new w x h picture whose ground is cut from `ground` at (x, y).
cairo_surface_t* CutFrom(cairo_surface_t* ground, int x, int y, int w, int h, cairo_t** crOut)
{
    // x and y must be the place where the window shows the picture; otherwise the ground in the
    // picture does not line up with the ground around it. The caller owns both the surface and the
    // context handed back through crOut.
    cairo_surface_t* s = NewSurface(w, h);
    cairo_t* cr = cairo_create(s);
    // The negative offset brings the ground's point (x, y) to the new picture's origin. Both
    // surfaces carry the same device scale, so at 2x the pixels are copied one to one and not
    // resampled.
    cairo_set_source_surface(cr, ground, -x, -y);
    cairo_paint(cr);
    *crOut = cr;
    return s;
}

// A small round gold-ringed button face on the banner.
void DrawRoundButtonGround(cairo_t* cr, double w, double h, bool pressed, Rgb dark)
{
    double cx = w / 2, cy = h / 2, r = std::min(w, h) / 2 - 0.8;
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_pattern_t* g = cairo_pattern_create_radial(cx, cy - r * 0.4, 1, cx, cy, r);
    // The face is partly transparent, so the banner's weave shows through it. Pressing makes it
    // more opaque and takes away most of the highlight, which lies above the centre.
    AddStop(g, 0, Mix(dark, Hex(0xFFFFFF), pressed ? 0.02 : 0.18), pressed ? 0.9 : 0.55);
    AddStop(g, 1, dark, pressed ? 0.95 : 0.55);
    cairo_set_source(cr, g);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    SetRgb(cr, kGold, pressed ? 0.65 : 0.85);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void DrawGoldCross(cairo_t* cr, double cx, double cy, double arm, double width, double dim)
{
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The first pass lays a dark copy 0.8 lower and the second the gold on top. dim blends the
    // gold from dark at 0 to light at 1.
    for (int pass = 0; pass < 2; ++pass) {
        double off = pass == 0 ? 0.8 : 0;
        cairo_move_to(cr, cx - arm, cy - arm + off);
        cairo_line_to(cr, cx + arm, cy + arm + off);
        cairo_move_to(cr, cx + arm, cy - arm + off);
        cairo_line_to(cr, cx - arm, cy + arm + off);
        cairo_set_line_width(cr, width);
        if (pass == 0)
            SetRgb(cr, Hex(0x0A1014), 0.5);
        else
            SetRgb(cr, Mix(kGoldDark, kGoldLight, dim));
        cairo_stroke(cr);
    }
}

// A plain pair without a destructor: copying it copies the pointer, so each surface must be
// destroyed once by whoever ends up with the list. DrawSet does that.
struct Picture {
    std::string name;
    cairo_surface_t* surface;
};

// The order of the list must not depend on the language, because DrawSet pairs the Chinese and the
// English picture by index.
std::vector<Picture> DrawStagePictures()
{
    std::vector<Picture> out;
    // The background is the first entry of the list and also the ground for all cuts below, so
    // nothing may be drawn on it after this.
    cairo_surface_t* bg = DrawStageBackground();
    out.push_back({"00002.bmp", bg});
    cairo_t* cr;
    // Home page link: gold caption on the banner.
    for (int pressed = 0; pressed < 2; ++pressed) {
        // The raised state is bare lettering on the banner; just the pressed one gets a dark chip
        // behind it.
        cairo_surface_t* s = CutFrom(bg, 40, 10, 65, 19, &cr);
        if (pressed) {
            ChamferPath(cr, 0.5, 0.5, 64, 18, 4);
            SetRgb(cr, Hex(0x1F2B36), 0.55);
            cairo_fill_preserve(cr);
            SetRgb(cr, kGold, 0.7);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        }
        DrawCaption(cr, Caption(TextId::SkinHomePage), 32.5, 9.5 + pressed * 0.5, Size(12, 11),
                    TextLook::GoldOnDark, 1, pressed ? 1.0 : 0.92);
        cairo_destroy(cr);
        out.push_back({pressed ? "00004.bmp" : "00003.bmp", s});
    }
    // Minimise and close.
    for (int kind = 0; kind < 2; ++kind) {
        for (int pressed = 0; pressed < 2; ++pressed) {
            cairo_surface_t* s = CutFrom(bg, kind == 0 ? 395 : 416, 11, 18, 18, &cr);
            DrawRoundButtonGround(cr, 18, 18, pressed, Hex(0x25323E));
            // Pressing lowers the sign by half a pixel while the ring stays where it is.
            double o = pressed ? 0.5 : 0;
            if (kind == 0) {
                cairo_rectangle(cr, 5, 9 + o, 8, 1.6);
                SetRgb(cr, Hex(0x0A1014), 0.5);
                cairo_fill(cr);
                cairo_rectangle(cr, 5, 8.2 + o, 8, 1.6);
                SetRgb(cr, kGoldLight, 1);
                cairo_fill(cr);
            } else {
                DrawGoldCross(cr, 9, 9 + o, 3.3, 1.6, pressed ? 0.7 : 1.0);
            }
            cairo_destroy(cr);
            char name[16];
            // Minimise takes 00005 and 00006, close takes 00007 and 00008, the raised picture
            // first in each pair.
            std::snprintf(name, sizeof name, "%05d.bmp", 5 + kind * 2 + pressed);
            out.push_back({name, s});
        }
    }
    // Plaques at the foot: start, pause, continue.
    struct P {
        const char* normal;
        // Null where the control has no pressed picture; the drawing loop then skips that state.
        const char* pressed;
        const char* caption;
        double spacing;
    };
    // The table is built on each call and must not become static, since the captions and the
    // spacing depend on the language being drawn.
    const P plaques[] = {{"00009.bmp", "00010.bmp", Caption(TextId::SkinStartDownload), Spacing(3)},
                         {"00011.bmp", "00012.bmp", Caption(TextId::SkinPause), Spacing(14)},
                         {"00013.bmp", nullptr, Caption(TextId::SkinContinue), Spacing(14)}};
    // The seed rises by one for each plaque actually drawn, so the brushed metal differs between
    // them but is the same in both languages. SamePixels relies on that: pictures may differ by
    // their captions alone.
    uint32_t seed = 40;
    for (const P& p : plaques) {
        for (int pressed = 0; pressed < 2; ++pressed) {
            const char* name = pressed ? p.pressed : p.normal;
            if (!name)
                continue;
            // All of these are cut from one spot, so the window can exchange one for another in
            // place without a seam.
            cairo_surface_t* s = CutFrom(bg, 155, 210, 156, 49, &cr);
            DrawPlaque(cr, 0, 0, 156, 49, p.caption, 20, p.spacing, pressed, seed++);
            cairo_destroy(cr);
            out.push_back({name, s});
        }
    }
    // 00014.bmp is the same picture as 00012.bmp.
    for (const Picture& pic : out) {
        if (pic.name == "00012.bmp") {
            // A second surface is made, not a second pointer to the first, because DrawSet
            // destroys the surface of each entry and would otherwise destroy this one twice.
            cairo_surface_t* s = NewSurface(156, 49);
            cairo_t* c2 = cairo_create(s);
            cairo_set_source_surface(c2, pic.surface, 0, 0);
            cairo_paint(c2);
            cairo_destroy(c2);
            // Growing the vector may move its storage and leave pic and the loop's own iterators
            // dangling, so the loop has to end right after this.
            out.push_back({"00014.bmp", s});
            break;
        }
    }
    // Browse.
    for (int pressed = 0; pressed < 2; ++pressed) {
        cairo_surface_t* s = CutFrom(bg, 373, 75, 75, 33, &cr);
        DrawPlaque(cr, 0, 0, 75, 33, Caption(TextId::SkinBrowse), Size(15, 13), Spacing(5), pressed,
                   60 + uint32_t(pressed));
        cairo_destroy(cr);
        out.push_back({pressed ? "00018.bmp" : "00017.bmp", s});
    }
    // Variant choice: a dark diamond, with a gold tick when selected.
    for (int selected = 0; selected < 2; ++selected) {
        cairo_surface_t* s = CutFrom(bg, 280, 145, 26, 26, &cr);
        // Adds a diamond around the picture's centre (13, 13). It does not start a new path; it
        // relies on the stroke or fill before it having used up the last one.
        auto diamond = [&](double r) {
            cairo_move_to(cr, 13, 13 - r);
            cairo_line_to(cr, 13 + r, 13);
            cairo_line_to(cr, 13, 13 + r);
            cairo_line_to(cr, 13 - r, 13);
            cairo_close_path(cr);
        };
        // Three diamonds from the outside in: a faint wide line as a shadow on the paper, a bronze
        // frame, and a dark centre that leaves a rim of the bronze showing.
        diamond(10.5);
        SetRgb(cr, Hex(0x2A1A0A), 0.18);
        cairo_set_line_width(cr, 3);
        cairo_stroke(cr);
        diamond(10);
        cairo_pattern_t* g = cairo_pattern_create_linear(0, 3, 0, 23);
        AddStop(g, 0, Hex(0xC79A55));
        AddStop(g, 1, Hex(0x6E4519));
        cairo_set_source(cr, g);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
        diamond(7.6);
        cairo_pattern_t* d = cairo_pattern_create_linear(0, 6, 0, 20);
        AddStop(d, 0, Hex(0x101418));
        AddStop(d, 1, Hex(0x2C343B));
        cairo_set_source(cr, d);
        cairo_fill_preserve(cr);
        cairo_pattern_destroy(d);
        SetRgb(cr, Hex(0x1A0E04), 0.8);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        if (selected) {
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            // The dark pass is wider and one pixel lower, so it shows as an edge around the gold
            // tick.
            for (int pass = 0; pass < 2; ++pass) {
                double o = pass == 0 ? 1 : 0;
                cairo_move_to(cr, 8.5, 13.5 + o);
                cairo_line_to(cr, 12, 17 + o);
                cairo_line_to(cr, 20.5, 6.5 + o);
                cairo_set_line_width(cr, pass == 0 ? 3.2 : 2.4);
                if (pass == 0)
                    SetRgb(cr, Hex(0x000000), 0.55);
                else
                    SetRgb(cr, kGoldLight);
                cairo_stroke(cr);
            }
        }
        cairo_destroy(cr);
        out.push_back({selected ? "00020.bmp" : "00019.bmp", s});
    }
    // Trough behind the progress bar: dark, in a steel-blue frame with pointed ends.
    {
        cairo_surface_t* s = CutFrom(bg, 18, 111, 427, 24, &cr);
        // x0 and x1 are the two points at half height, and tip is how far each point reaches
        // beyond the straight top and bottom edges.
        auto hexagon = [&](double x0, double x1, double top, double bottom, double tip) {
            double mid = (top + bottom) / 2;
            cairo_move_to(cr, x0, mid);
            cairo_line_to(cr, x0 + tip, top);
            cairo_line_to(cr, x1 - tip, top);
            cairo_line_to(cr, x1, mid);
            cairo_line_to(cr, x1 - tip, bottom);
            cairo_line_to(cr, x0 + tip, bottom);
            cairo_close_path(cr);
        };
        // Half-pixel coordinates put the one-pixel frame line on whole pixels. A fainter, lighter
        // line follows two pixels further in and gives the frame its bevel.
        hexagon(0.5, 426.5, 0.5, 23.5, 11.5);
        cairo_pattern_t* f = cairo_pattern_create_linear(0, 0, 0, 24);
        AddStop(f, 0, Hex(0xA9C3D6));
        AddStop(f, 0.45, Hex(0x6A8AA3));
        AddStop(f, 1, Hex(0x34495C));
        cairo_set_source(cr, f);
        cairo_fill_preserve(cr);
        cairo_pattern_destroy(f);
        SetRgb(cr, Hex(0x1B2733));
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        hexagon(2.5, 424.5, 2.5, 21.5, 9.5);
        SetRgb(cr, Hex(0xDCEAF4), 0.35);
        cairo_stroke(cr);
        // The well: exactly covers the bar's rectangle (14..414, 4..20).
        hexagon(5, 422, 3.5, 20.5, 8.5);
        cairo_pattern_t* w = cairo_pattern_create_linear(0, 4, 0, 20);
        AddStop(w, 0, Hex(0x05090D));
        AddStop(w, 0.5, Hex(0x0E1820));
        AddStop(w, 1, Hex(0x18242E));
        cairo_set_source(cr, w);
        cairo_fill(cr);
        cairo_pattern_destroy(w);
        cairo_rectangle(cr, 13, 3.5, 402, 1);
        SetRgb(cr, Hex(0x000000), 0.5);
        cairo_fill(cr);
        // Gold studs at the tips.
        for (double sx : {5.0, 422.0}) {
            // Each stud sits on a point of the well, on the middle line of the 24-pixel height.
            cairo_arc(cr, sx, 12, 1.6, 0, 2 * M_PI);
            SetRgb(cr, kGoldLight);
            cairo_fill(cr);
        }
        cairo_destroy(cr);
        out.push_back({"00021.bmp", s});
    }
    // Progress fill: solid #48BEEA.
    {
        // The fill is opaque over its whole area, so it needs no ground from the stage and starts
        // from an empty surface.
        cairo_surface_t* s = NewSurface(400, 16);
        cr = cairo_create(s);
        SetRgb(cr, Hex(0x48BEEA));
        cairo_paint(cr);
        cairo_destroy(cr);
        out.push_back({"00022.bmp", s});
    }
    return out;
}

const int kAskW = 395, kAskH = 200, kBandRows = 33;

cairo_surface_t* DrawAskBackground()
{
    cairo_surface_t* s = NewSurface(kAskW, kAskH);
    cairo_t* cr = cairo_create(s);
    SetRgb(cr, kAskBody);
    cairo_paint(cr);
    // Title band: row 0 is #0D5956, row 32 is #023530.
    for (int y = 0; y < kBandRows; ++y) {
        cairo_rectangle(cr, 0, y, kAskW, 1);
        // Dividing by the number of rows less one makes the last row land exactly on the lower
        // colour. Row 16 has t = 0.5 and falls halfway, near (7.5, 71, 67).
        SetRgb(cr, Mix(kTealTop, kTealBottom, y / double(kBandRows - 1)));
        cairo_fill(cr);
    }
    // Logotype: a gold lozenge emblem and the name in spaced capitals.
    double ex = 18, ey = 16.5;
    // The emblem is three shapes on one centre: a gold lozenge, a teal one that leaves a gold
    // border, and a gold dot. ey = 16.5 is the middle of the 33-row band.
    cairo_move_to(cr, ex, ey - 9);
    cairo_line_to(cr, ex + 9, ey);
    cairo_line_to(cr, ex, ey + 9);
    cairo_line_to(cr, ex - 9, ey);
    cairo_close_path(cr);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, ey - 9, 0, ey + 9);
    AddStop(g, 0, kGoldLight);
    AddStop(g, 1, Hex(0xA8782E));
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_move_to(cr, ex, ey - 5.5);
    cairo_line_to(cr, ex + 5.5, ey);
    cairo_line_to(cr, ex, ey + 5.5);
    cairo_line_to(cr, ex - 5.5, ey);
    cairo_close_path(cr);
    SetRgb(cr, Hex(0x063F3B));
    cairo_fill(cr);
    cairo_arc(cr, ex, ey, 2.2, 0, 2 * M_PI);
    SetRgb(cr, kGoldLight);
    cairo_fill(cr);
    // The name is fixed text and not a caption, so it is the same in both languages, and its
    // measured width decides where the title begins.
    PangoLayout* layout = MakeLayout(cr, "ORVANE", "DejaVu Serif", 15, PANGO_WEIGHT_BOLD, 3.2);
    PangoRectangle ink = InkExtents(layout);
    // Subtracting ink.x puts the first letter's visible edge exactly at 34, seven pixels to the
    // right of the emblem's tip at 27.
    double tx = 34 - ink.x, ty = std::round(ey - ink.height / 2.0 - ink.y);
    cairo_move_to(cr, tx, ty + 1);
    pango_cairo_layout_path(cr, layout);
    SetRgb(cr, Hex(0x001A17), 0.7);
    cairo_fill(cr);
    cairo_move_to(cr, tx, ty);
    pango_cairo_layout_path(cr, layout);
    cairo_pattern_t* tg = cairo_pattern_create_linear(0, ty + ink.y, 0, ty + ink.y + ink.height);
    AddStop(tg, 0, Hex(0xFFF3CC));
    AddStop(tg, 0.5, Hex(0xEDC777));
    AddStop(tg, 1, Hex(0xB8883A));
    cairo_set_source(cr, tg);
    cairo_fill(cr);
    cairo_pattern_destroy(tg);
    // The logotype's visible right edge plus the gap, which comes to 34 + ink.width + 8.
    double after = tx + ink.x + ink.width + 8;
    g_object_unref(layout);
    // The title starts 8 pixels after the logotype: the Chinese one's 40
    // pixels are centred 20 after, a longer word by its own width.
    double titleCentre = after + 20;
    if (g_language != Language::Chinese) {
        PangoLayout* title =
            MakeLayout(cr, Caption(TextId::SkinAskTitle), kCaptionFace, 12, PANGO_WEIGHT_BOLD, 1);
        // Half the measured width puts the title's left edge at `after`: a title 90 pixels wide is
        // centred 45 further on. The face, size, weight and spacing used for measuring must match
        // the DrawCaption call below, where Spacing(2) comes to 1 for this language.
        titleCentre = after + InkExtents(title).width / 2.0;
        g_object_unref(title);
    }
    DrawCaption(cr, Caption(TextId::SkinAskTitle), titleCentre, ey + 0.5, 12, TextLook::GoldOnDark,
                Spacing(2), 0.85);
    // A window frame on the body's three outer edges.
    cairo_rectangle(cr, 0, kBandRows, 1, kAskH - kBandRows);
    // The frame leaves out the title band, which runs to the edges of the window. The strips
    // overlap at the lower corners, but one fill of one path paints them evenly.
    cairo_rectangle(cr, kAskW - 1, kBandRows, 1, kAskH - kBandRows);
    cairo_rectangle(cr, 0, kAskH - 1, kAskW, 1);
    SetRgb(cr, Hex(0x5E7A80));
    cairo_fill(cr);
    cairo_destroy(cr);
    return s;
}

std::vector<Picture> DrawAskPictures()
{
    std::vector<Picture> out;
    cairo_surface_t* bg = DrawAskBackground();
    out.push_back({"00023.bmp", bg});
    cairo_t* cr;
    struct P {
        const char* name;
        // The button's left edge in the question window. The top, 140, is the same for all four,
        // and the raised and pressed pictures of a button share one x.
        int x;
        const char* caption;
        bool pressed;
    };
    const P plaques[] = {{"00024.bmp", 75, Caption(TextId::SkinOk), false},
                         {"00025.bmp", 75, Caption(TextId::SkinOk), true},
                         {"00026.bmp", 223, Caption(TextId::SkinCancel), false},
                         {"00027.bmp", 223, Caption(TextId::SkinCancel), true}};
    uint32_t seed = 80;
    for (const P& p : plaques) {
        cairo_surface_t* s = CutFrom(bg, p.x, 140, 108, 37, &cr);
        DrawPlaque(cr, 0, 0, 108, 37, p.caption, 16, Spacing(4), p.pressed, seed++);
        cairo_destroy(cr);
        out.push_back({p.name, s});
    }
    for (int pressed = 0; pressed < 2; ++pressed) {
        // The raised cross lies directly on the band, and the pressed one gets a dark square
        // behind it. The cut at (370, 5) must match the place where the window shows it.
        cairo_surface_t* s = CutFrom(bg, 370, 5, 22, 22, &cr);
        if (pressed) {
            cairo_rectangle(cr, 1.5, 1.5, 19, 19);
            SetRgb(cr, Hex(0x011F1C), 0.85);
            cairo_fill_preserve(cr);
            SetRgb(cr, kGold, 0.6);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        }
        DrawGoldCross(cr, 11, 11 + pressed * 0.5, 4.5, 1.8, pressed ? 0.75 : 1.0);
        cairo_destroy(cr);
        out.push_back({pressed ? "00029.bmp" : "00028.bmp", s});
    }
    return out;
}

// ---------------------------------------------------------------- outline

const int kOutW = 640, kOutH = 401;
// Where the stage windows lie: opaque paper.
const int kStageX0 = 78, kStageY0 = 78, kStageX1 = 543, kStageY1 = 345;
// Target alpha figures of the outline.
const int kTransparentTarget = 46000, kPartialTarget = 48000;

// The scroll: mounting silk around the paper, rollers at both ends.
const double kMountX0 = 64, kMountX1 = 557, kMountY0 = 66, kMountY1 = 357;
const double kRollW = 17, kRollOver = 16;  // roller width, how far it reaches beyond the mounting
// With the rods running from y = 50 to y = 373, the knobs take the scroll to rows 43 and 380,
// within the picture's 401.
const double kKnobH = 7;

void DrawRoller(cairo_t* cr, double x, double top, double bottom)
{
    // Knobs: gold caps.
    for (double ky : {top - kKnobH, bottom}) {
        // The caps are two pixels narrower than the rod on each side, so they look like pins set
        // into its ends.
        cairo_rectangle(cr, x + 2, ky, kRollW - 4, kKnobH);
        cairo_pattern_t* k = cairo_pattern_create_linear(x + 2, 0, x + kRollW - 2, 0);
        AddStop(k, 0, Hex(0x7A5A22));
        AddStop(k, 0.35, kGoldLight);
        AddStop(k, 0.6, kGold);
        AddStop(k, 1, Hex(0x5E4418));
        cairo_set_source(cr, k);
        cairo_fill(cr);
        // The dark strip lies at the far end of each cap: at the top of the upper one, and 5.5
        // pixels down in the lower one.
        cairo_rectangle(cr, x + 2, ky + (ky < top ? 0 : kKnobH - 1.5), kRollW - 4, 1.5);
        SetRgb(cr, Hex(0x3A2808), 0.6);
        cairo_fill(cr);
    }
    // Rod: lacquered dark wood, a cylinder lit from the left.
    cairo_rectangle(cr, x, top, kRollW, bottom - top);
    // The highlight lies left of the middle, at 0.42, and falls off to near black at both sides,
    // which makes the flat bar look round.
    cairo_pattern_t* r = cairo_pattern_create_linear(x, 0, x + kRollW, 0);
    AddStop(r, 0, Hex(0x1C0F08));
    AddStop(r, 0.25, Hex(0x6A3A1E));
    AddStop(r, 0.42, Hex(0x8F5A34));
    AddStop(r, 0.6, Hex(0x4A2612));
    AddStop(r, 1, Hex(0x120804));
    cairo_set_source(cr, r);
    cairo_fill(cr);
    cairo_pattern_destroy(r);
    // Gold collars where the rod meets the mounting.
    for (double cy : {top + 4.0, bottom - 7.0}) {
        // Both collars are 3 high and lie 4 pixels in from their end of the rod, so the roller is
        // symmetrical.
        cairo_rectangle(cr, x, cy, kRollW, 3);
        cairo_pattern_t* k = cairo_pattern_create_linear(x, 0, x + kRollW, 0);
        AddStop(k, 0, Hex(0x5E4418));
        AddStop(k, 0.4, kGoldLight);
        AddStop(k, 1, Hex(0x5E4418));
        cairo_set_source(cr, k);
        cairo_fill(cr);
        cairo_pattern_destroy(k);
    }
}

// Paints from back to front: silk, weave, borders, paper, shade, and the rollers last, because
// they must cover the silk's side edges.
void DrawScroll(cairo_t* cr)
{
    // Mounting silk: muted blue-grey with a woven lattice.
    cairo_rectangle(cr, kMountX0, kMountY0, kMountX1 - kMountX0, kMountY1 - kMountY0);
    cairo_pattern_t* m = cairo_pattern_create_linear(0, kMountY0, 0, kMountY1);
    AddStop(m, 0, Hex(0x4E6072));
    AddStop(m, 1, Hex(0x33424F));
    cairo_set_source(cr, m);
    cairo_fill(cr);
    cairo_pattern_destroy(m);
    cairo_save(cr);
    cairo_rectangle(cr, kMountX0, kMountY0, kMountX1 - kMountX0, kMountY1 - kMountY0);
    cairo_clip(cr);
    for (double y = kMountY0 + 4; y < kMountY1; y += 8) {
        // Neighbouring rows are offset by half the 12-pixel pitch: y = 70 gives 70 / 8 = 8, which
        // is even, so no shift; y = 78 gives 9 and a shift of 6.
        for (double x = kMountX0 + ((int(y) / 8) % 2) * 6; x < kMountX1; x += 12) {
            cairo_move_to(cr, x, y - 2.2);
            cairo_line_to(cr, x + 2.2, y);
            cairo_line_to(cr, x, y + 2.2);
            cairo_line_to(cr, x - 2.2, y);
            cairo_close_path(cr);
        }
    }
    SetRgb(cr, Hex(0xB5C6D3), 0.08);
    cairo_fill(cr);
    cairo_restore(cr);
    // Gold borders: along the mounting's edges and around the paper.
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, kMountX0 + 3.5, kMountY0 + 3.5, kMountX1 - kMountX0 - 7, kMountY1 - kMountY0 - 7);
    SetRgb(cr, kGold, 0.75);
    cairo_stroke(cr);
    // A strip of deeper paper tone 4 pixels wide surrounds the paper. The gold line takes its
    // outermost pixel, and a brown line runs one pixel clear of the paper.
    cairo_rectangle(cr, kStageX0 - 4, kStageY0 - 4, kStageX1 - kStageX0 + 8, kStageY1 - kStageY0 + 8);
    SetRgb(cr, kPaperDeep);
    cairo_fill(cr);
    cairo_rectangle(cr, kStageX0 - 3.5, kStageY0 - 3.5, kStageX1 - kStageX0 + 7, kStageY1 - kStageY0 + 7);
    SetRgb(cr, kGold);
    cairo_stroke(cr);
    cairo_rectangle(cr, kStageX0 - 1.5, kStageY0 - 1.5, kStageX1 - kStageX0 + 3, kStageY1 - kStageY0 + 3);
    SetRgb(cr, Hex(0x6B5224), 0.8);
    cairo_stroke(cr);
    // The paper itself (covered by the stage windows at run time).
    cairo_rectangle(cr, kStageX0, kStageY0, kStageX1 - kStageX0, kStageY1 - kStageY0);
    SetRgb(cr, kPaper);
    cairo_fill(cr);
    // Shade where the silk rolls onto the rods.
    for (int side = 0; side < 2; ++side) {
        double x = side == 0 ? kMountX0 : kMountX1 - 10;
        cairo_rectangle(cr, x, kMountY0, 10, kMountY1 - kMountY0);
        cairo_pattern_t* sh = cairo_pattern_create_linear(x, 0, x + 10, 0);
        // The two stops trade places from side to side, so the dark end is the outer one on both.
        // cairo sorts stops by offset, so the order in which they are added does not matter.
        AddStop(sh, side == 0 ? 0 : 1, Hex(0x000000), 0.45);
        AddStop(sh, side == 0 ? 1 : 0, Hex(0x000000), 0);
        cairo_set_source(cr, sh);
        cairo_fill(cr);
        cairo_pattern_destroy(sh);
    }
    // Each rod overlaps the silk by 3 pixels: the left one spans x = 50 to 67 over silk that
    // starts at 64, the right one 554 to 571 over silk that ends at 557.
    DrawRoller(cr, kMountX0 - kRollW + 3, kMountY0 - kRollOver, kMountY1 + kRollOver);
    DrawRoller(cr, kMountX1 - 3, kMountY0 - kRollOver, kMountY1 + kRollOver);
}

// The outline picture: the scroll over a splash of ink. The ink's alpha is a
// noisy distance field around the scroll, cut at the levels that give the
// target counts of transparent and partly transparent pixels.
cairo_surface_t* DrawOutline()
{
    // The scroll is drawn first on a surface of its own, because its alpha tells which pixels the
    // ink has to share out.
    cairo_surface_t* scroll = NewSurface(kOutW, kOutH);
    cairo_t* cr = cairo_create(scroll);
    DrawScroll(cr);
    cairo_destroy(cr);
    cairo_surface_flush(scroll);
    const unsigned char* sd = cairo_image_surface_get_data(scroll);
    int sstride = cairo_image_surface_get_stride(scroll);
    // x and y are device pixels here, not 1x units, as the data is read directly.
    auto scrollAlpha = [&](int x, int y) {
        return int(reinterpret_cast<const uint32_t*>(sd + y * sstride)[x] >> 24);
    };

    // Field: signed distance outside an ellipse-like box around the scroll,
    // pushed around by horizontal brush-stroke noise and splatter drops.
    const double cx = (kMountX0 + kMountX1) / 2, cy = (kMountY0 + kMountY1) / 2 + 4;
    // The field is sampled at the centre of every device pixel, in 1x units.
    const int outW = kOutW * g_scale, outH = kOutH * g_scale;
    // Centres the samples so that both sets see the same shape. At scale 1 pixel 5 maps to 5; at
    // scale 2 pixels 10 and 11 map to 4.75 and 5.25, either side of it.
    auto unit = [](int device) { return (device + 0.5) / g_scale - 0.5; };
    std::vector<double> field(size_t(outW) * outH);
    // Splatter: fine drops flung outward, a few larger ones, slightly
    // stretched along their flight.
    struct Drop {
        // Centre and radius in 1x pixels, and the unit direction of flight, along which the drop
        // is stretched.
        double x, y, r, ux, uy;
    };
    std::vector<Drop> drops;
    for (uint32_t i = 0; i < 44; ++i) {
        // The drop's index and a second number for the property select independent random values,
        // so angle, distance and size do not depend on each other.
        double a = Rand01(i, 1, 900) * 2 * M_PI;
        double dist = 0.95 + Rand01(i, 2, 900) * 0.20;
        double ux = std::cos(a), uy = std::sin(a);
        double x = cx + ux * 300 * dist, y = cy + uy * 186 * dist;
        // Cubing favours small values: radii run from 0.7 to 3.9, yet half of the range of the
        // random number yields 1.1 or less.
        double r = 0.7 + std::pow(Rand01(i, 3, 900), 3.0) * 3.2;
        drops.push_back({x, y, r, ux, uy});
    }
    for (int row = 0; row < outH; ++row) {
        for (int col = 0; col < outW; ++col) {
            const double x = unit(col), y = unit(row);
            double dx = (x - cx) / 292.0, dy = (y - cy) / 178.0;
            // A distance with exponent 3.2, between an ellipse (2) and a rectangle (very large).
            // It is 0 at the centre and 1 on a rounded box with half axes 292 and 178.
            double d = std::pow(std::pow(std::fabs(dx), 3.2) + std::pow(std::fabs(dy), 3.2), 1 / 3.2);
            double streak = Fbm(x / 110.0, y / 9.0, 301, 5);  // dry-brush streaks run sideways
            double blot = Fbm(x / 60.0, y / 60.0, 302, 4);
            // The noises are centred on zero, so they push the edge both ways, by up to 0.21 and
            // 0.13. A low value means deep in the ink and a high one means far outside.
            double f = d + (streak - 0.5) * 0.42 + (blot - 0.5) * 0.26;
            for (const Drop& dr : drops) {
                double px = x - dr.x, py = y - dr.y;
                // Turns the offset from the drop into parts along and across its flight. e is then
                // the distance in radii, with the long axis stretched by a quarter.
                double along = px * dr.ux + py * dr.uy, across = -px * dr.uy + py * dr.ux;
                double e = std::hypot(along / 1.25, across) / dr.r;
                // Within two radii the drop pulls the field down, to 0.40 at its centre and 0.85
                // at one radius. Taking the minimum means that a drop can add ink but cannot
                // remove any.
                if (e < 2.0)
                    f = std::min(f, 0.40 + e * 0.45);
            }
            field[size_t(row) * outW + col] = f;
        }
    }
    // Thresholds from the field's distribution over pixels the scroll does
    // not cover.
    std::vector<double> free;
    // Pixels that the scroll covers fully are left out, since the ink under them cannot be seen
    // and would distort the counts.
    for (int row = 0; row < outH; ++row)
        for (int col = 0; col < outW; ++col)
            if (scrollAlpha(col, row) < 255)
                free.push_back(field[size_t(row) * outW + col]);
    std::sort(free.begin(), free.end());
    size_t n = free.size();
    const size_t area = size_t(g_scale) * size_t(g_scale);
    // In the sorted list exactly the target number of values come after this index: with 10 values
    // and a target of 3 it is index 6, and 7, 8 and 9 lie above. At 2x a 1x pixel is four device
    // pixels, so the targets are multiplied by 4.
    double hi = free[n - kTransparentTarget * area - 1];                     // above: transparent
    // The next group of kPartialTarget values lies between lo and hi. Both targets together must
    // stay below n or the unsigned index wraps; at 1x about 103,600 pixels are free against 94,000
    // targeted.
    double lo = free[n - (kTransparentTarget + kPartialTarget) * area - 1];  // at or below: opaque

    cairo_surface_t* out = NewSurface(kOutW, kOutH);
    cairo_surface_flush(out);
    unsigned char* od = cairo_image_surface_get_data(out);
    int ostride = cairo_image_surface_get_stride(out);
    // The ink is computed for the whole picture, also under the scroll, which is painted over it
    // afterwards.
    for (int row = 0; row < outH; ++row) {
        for (int col = 0; col < outW; ++col) {
            const double x = unit(col), y = unit(row);
            double f = field[size_t(row) * outW + col];
            int a;
            if (f > hi)
                a = 0;
            else if (f <= lo)
                a = 255;
            else {
                double t = (hi - f) / (hi - lo);  // 0 at the rim, 1 inside
                // The power lifts the middle tones, and the noise varies the result by about 15%
                // either way, like pigment settling in a wash.
                t = std::pow(t, 0.8) * (0.85 + 0.3 * Fbm(x / 7.0, y / 7.0, 303, 3));  // granulated wash
                // Holding the value to 1..254 keeps the pixels of this band partly transparent. A
                // rounded 0 or 255 would move them into another group and upset the counts.
                a = std::clamp(int(std::lround(1 + 253 * Clamp01(t))), 1, 254);
            }
            // Ink tone: dense near the scroll, lighter and slightly warm in the wash.
            double wash = Clamp01((f - lo + 0.05) / (hi - lo + 0.05));
            // The colour shifts with the field and not with the alpha, so the tone changes
            // smoothly across the edge of the dense ink.
            Rgb c = Mix(kInk, Hex(0x3C3A38), wash * 0.8 + 0.2 * Fbm(x / 25.0, y / 25.0, 304, 3));
            // Gold leaf flecks on the dense ink.
            if (a == 255 && Rand01(uint32_t(col), uint32_t(row), 305) < 0.004)
                c = Mix(kGold, kGoldLight, Rand01(uint32_t(col), uint32_t(row), 306));
            double pa = a / 255.0;
            // cairo's ARGB32 stores premultiplied colour, so each channel is multiplied by the
            // alpha before packing.
            uint32_t px = (uint32_t(a) << 24) | (uint32_t(std::lround(c.r * 255 * pa)) << 16) |
                          (uint32_t(std::lround(c.g * 255 * pa)) << 8) |
                          uint32_t(std::lround(c.b * 255 * pa));
            reinterpret_cast<uint32_t*>(od + row * ostride)[col] = px;
        }
    }
    cairo_surface_mark_dirty(out);
    cr = cairo_create(out);
    cairo_set_source_surface(cr, scroll, 0, 0);
    // Opaque parts of the scroll replace the ink, and everywhere else the ink remains as computed.
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(scroll);
    // Grain goes on the paper and the 4-pixel strip around it, and not on the silk, the rollers or
    // the ink.
    AddGrain(out, int(kStageX0) - 4, int(kStageY0) - 4, kStageX1 - kStageX0 + 8, kStageY1 - kStageY0 + 8, 2.0,
             9);
    return out;
}

// ---------------------------------------------------------------- icon

cairo_surface_t* DrawIcon(int size)
{
    // NewSurface multiplies by g_scale, so size is the final pixel size only while g_scale is 1.
    // Draw sets it back before calling this.
    cairo_surface_t* s = NewSurface(size, size);
    cairo_t* cr = cairo_create(s);
    double k = size / 256.0;
    // All coordinates below are on a 256-unit grid; an icon of 48 pixels is drawn at 0.1875 of it.
    cairo_scale(cr, k, k);
    // Bronze medallion with a gold rim.
    cairo_arc(cr, 128, 128, 120, 0, 2 * M_PI);
    cairo_pattern_t* rim = cairo_pattern_create_linear(0, 8, 0, 248);
    AddStop(rim, 0, kGoldLight);
    AddStop(rim, 0.5, kGold);
    AddStop(rim, 1, Hex(0x6E4E1C));
    cairo_set_source(cr, rim);
    cairo_fill(cr);
    cairo_pattern_destroy(rim);
    cairo_arc(cr, 128, 128, 106, 0, 2 * M_PI);
    cairo_pattern_t* body = cairo_pattern_create_radial(110, 90, 10, 128, 128, 110);
    AddStop(body, 0, Hex(0x2D6E68));
    AddStop(body, 1, Hex(0x03302C));
    cairo_set_source(cr, body);
    cairo_fill(cr);
    cairo_pattern_destroy(body);
    // An ink-brush circle: one stroke, broad where the brush lands and dry
    // and thin where it lifts.
    if (size >= 48) {
        // The stroke runs 5 radians, about 286 degrees, and so leaves the ring open. Below 48
        // pixels it is left out, as it would blur into the arrow.
        const double r = 80, a0 = -2.3, sweep = 5.0;
        const int steps = 120;
        // The width at fraction t of the stroke: 8.5 where the brush lands, almost the full 21.5
        // shortly after, about 13.8 halfway, and 1.5 at the end.
        auto width = [&](double t) { return 20 * std::pow(1 - t, 0.7) * std::min(1.0, t * 12 + 0.35) + 1.5; };
        // The outer edge is traced forward and the inner one back, which makes one closed shape of
        // varying width; a plain stroke has a single width. The path is empty here, so the first
        // line_to acts as a move_to.
        for (int i = 0; i <= steps; ++i) {
            double t = double(i) / steps, a = a0 + t * sweep, rr = r + width(t) / 2;
            cairo_line_to(cr, 128 + rr * std::cos(a), 130 + rr * std::sin(a));
        }
        for (int i = steps; i >= 0; --i) {
            double t = double(i) / steps, a = a0 + t * sweep, rr = r - width(t) / 2;
            cairo_line_to(cr, 128 + rr * std::cos(a), 130 + rr * std::sin(a));
        }
        cairo_close_path(cr);
        SetRgb(cr, Hex(0xF4EAD2), 0.78);
        cairo_fill(cr);
        // Dry bristle gaps in the second half of the stroke.
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        // Each row holds the distance from the stroke's middle line, the fraction of the sweep
        // where the gap starts, and its width. All gaps run on to the stroke's end.
        const double gaps[][3] = {{-4, 0.45, 1.6}, {3, 0.55, 1.4}, {-1, 0.70, 2.0}, {6, 0.62, 1.2}};
        for (const auto& g : gaps) {
            cairo_new_path(cr);
            cairo_arc(cr, 128, 130, r + g[0], a0 + g[1] * sweep, a0 + sweep);
            cairo_set_line_width(cr, g[2]);
            SetRgb(cr, Hex(0x0B4540), 0.9);
            cairo_stroke(cr);
        }
    }
    // Gold downward arrow into a tray: the installer's mark.
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cr, 112, 62);
    cairo_line_to(cr, 144, 62);
    cairo_line_to(cr, 144, 122);
    cairo_line_to(cr, 170, 122);
    cairo_line_to(cr, 128, 170);
    cairo_line_to(cr, 86, 122);
    cairo_line_to(cr, 112, 122);
    cairo_close_path(cr);
    cairo_move_to(cr, 78, 182);
    cairo_line_to(cr, 178, 182);
    cairo_line_to(cr, 178, 198);
    cairo_line_to(cr, 78, 198);
    cairo_close_path(cr);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 60, 0, 200);
    AddStop(g, 0, Hex(0xFFF4D0));
    AddStop(g, 0.6, Hex(0xE7BE66));
    AddStop(g, 1, Hex(0xB07F2E));
    cairo_set_source(cr, g);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    SetRgb(cr, Hex(0x3A2608), 0.8);
    // The width is in grid units, so the small icon needs a larger figure: 5 units make 0.63
    // pixels at 32, and 3 units make 0.56 at 48.
    cairo_set_line_width(cr, size >= 48 ? 3 : 5);
    cairo_stroke(cr);
    cairo_destroy(cr);
    return s;
}

// ---------------------------------------------------------------- files

bool WriteFile(const std::string& path, const std::vector<unsigned char>& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Closing flushes the buffered data and can fail on a full disk, so its result counts too.
    // fclose comes first in the expression, so the file is closed even after a short write.
    return std::fclose(f) == 0 && ok;
}

// An uncompressed 24-bit Windows bitmap, rows bottom-up.
bool WriteBmp(cairo_surface_t* s, const std::string& path)
{
    cairo_surface_flush(s);
    // These are device pixels, so a picture of the 2x set is written at its doubled size without
    // further work.
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    // Bitmap rows are padded to a multiple of four bytes: a width of 465 needs 1395 bytes and
    // takes 1396.
    uint32_t row = uint32_t((w * 3 + 3) & ~3);
    std::vector<unsigned char> v;
    v.push_back('B');
    v.push_back('M');
    // The pixels start at byte 54, after a 14-byte file header and a 40-byte info header.
    AppendLe32(v, 54 + row * uint32_t(h));
    AppendLe32(v, 0);
    AppendLe32(v, 54);
    AppendLe32(v, 40);
    AppendLe32(v, uint32_t(w));
    AppendLe32(v, uint32_t(h));
    AppendLe16(v, 1);
    AppendLe16(v, 24);
    AppendLe32(v, 0);  // BI_RGB
    AppendLe32(v, row * uint32_t(h));
    // Resolution in pixels per metre, across and down; 2835 is about 72 per inch. The two zeros
    // after it mean that no palette is used.
    AppendLe32(v, 2835);
    AppendLe32(v, 2835);
    AppendLe32(v, 0);
    AppendLe32(v, 0);
    for (int y = h - 1; y >= 0; --y) {
        const uint32_t* p = reinterpret_cast<const uint32_t*>(d + y * stride);
        for (int x = 0; x < w; ++x) {
            // The format stores blue, green, red. The alpha is dropped, which loses nothing here
            // because the skin's pictures are opaque.
            v.push_back(p[x] & 255);
            v.push_back((p[x] >> 8) & 255);
            v.push_back((p[x] >> 16) & 255);
        }
        for (uint32_t pad = uint32_t(w) * 3; pad < row; ++pad)
            v.push_back(0);
    }
    return WriteFile(path, v);
}

// An icon file: every image a 32-bit bitmap (straight alpha) with its AND mask.
bool WriteIco(const std::vector<cairo_surface_t*>& images, const std::string& path)
{
    std::vector<std::vector<unsigned char>> blobs;
    for (cairo_surface_t* s : images) {
        cairo_surface_flush(s);
        int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        int stride = cairo_image_surface_get_stride(s);
        const unsigned char* d = cairo_image_surface_get_data(s);
        // The mask has one bit per pixel, with rows padded to 32 bits: 48 pixels take 8 bytes and
        // 256 take 32.
        uint32_t maskRow = uint32_t(((w + 31) / 32) * 4);
        std::vector<unsigned char> b;
        AppendLe32(b, 40);
        AppendLe32(b, uint32_t(w));
        // The height is doubled by the icon format's convention, since the colour image and the
        // mask are counted as one bitmap.
        AppendLe32(b, uint32_t(h * 2));
        AppendLe16(b, 1);
        AppendLe16(b, 32);
        AppendLe32(b, 0);
        AppendLe32(b, uint32_t(w * h * 4) + maskRow * uint32_t(h));
        AppendLe32(b, 0);
        AppendLe32(b, 0);
        AppendLe32(b, 0);
        AppendLe32(b, 0);
        for (int y = h - 1; y >= 0; --y) {
            const uint32_t* p = reinterpret_cast<const uint32_t*>(d + y * stride);
            for (int x = 0; x < w; ++x) {
                uint32_t a = p[x] >> 24;
                // Turns premultiplied colour back into straight colour, with rounding: 64 at alpha
                // 128 becomes 128. A fully transparent pixel gives 0, which avoids dividing by
                // zero.
                auto un = [&](int shift) {
                    uint32_t c = (p[x] >> shift) & 255;
                    return a ? uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)) : uint8_t(0);
                };
                b.push_back(un(0));
                b.push_back(un(8));
                b.push_back(un(16));
                b.push_back(uint8_t(a));
            }
        }
        // The mask follows the colour rows and is bottom-up like them. Bits are set for fully
        // transparent pixels only; partial ones depend on the alpha channel.
        for (int y = h - 1; y >= 0; --y) {
            const uint32_t* p = reinterpret_cast<const uint32_t*>(d + y * stride);
            std::vector<unsigned char> mrow(maskRow, 0);
            for (int x = 0; x < w; ++x)
                if ((p[x] >> 24) == 0)
                    mrow[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            b.insert(b.end(), mrow.begin(), mrow.end());
        }
        blobs.push_back(b);
    }
    std::vector<unsigned char> v;
    AppendLe16(v, 0);
    AppendLe16(v, 1);
    AppendLe16(v, uint32_t(images.size()));
    // The image data follows the 6-byte header and a 16-byte entry per image, so with three images
    // the first one starts at byte 54. Each entry then advances the offset by its own size, in the
    // order in which the blobs are appended below.
    uint32_t offset = 6 + 16 * uint32_t(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        int w = cairo_image_surface_get_width(images[i]);
        // The size field is one byte, and the format uses 0 for 256. The width is written as the
        // height too, so the images have to be square.
        v.push_back(uint8_t(w >= 256 ? 0 : w));
        v.push_back(uint8_t(w >= 256 ? 0 : w));
        v.push_back(0);
        v.push_back(0);
        AppendLe16(v, 1);
        AppendLe16(v, 32);
        AppendLe32(v, uint32_t(blobs[i].size()));
        AppendLe32(v, offset);
        offset += uint32_t(blobs[i].size());
    }
    for (const auto& b : blobs)
        v.insert(v.end(), b.begin(), b.end());
    return WriteFile(path, v);
}

// Reads a 24-bit bitmap as written above (for the contact sheet).
cairo_surface_t* ReadBmp(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    std::vector<unsigned char> v;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    // Reads a little-endian number without checking the bounds, so it may be called only after the
    // length test below has passed.
    auto u32 = [&](size_t at) {
        return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 |
               uint32_t(v[at + 3]) << 24;
    };
    if (v.size() < 54 || v[0] != 'B' || v[1] != 'M' || v[28] != 24)
        return nullptr;
    int w = int(u32(18)), h = int(u32(22));
    uint32_t off = u32(10), row = uint32_t((w * 3 + 3) & ~3);
    // Rejects empty sizes and truncated files. A negative height, which marks a bitmap stored
    // top-down, is refused as well.
    if (w <= 0 || h <= 0 || v.size() < off + row * uint32_t(h))
        return nullptr;
    // The loop fills w x h device pixels, which matches the surface because sheet mode leaves
    // g_scale at 1. The caller destroys the result; null stands for a file that cannot be opened
    // or is not of this form.
    cairo_surface_t* s = NewSurface(w, h);
    unsigned char* d = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        // The file's last row is the picture's first, so the source row is counted from the end.
        const unsigned char* src = v.data() + off + row * uint32_t(h - 1 - y);
        uint32_t* dst = reinterpret_cast<uint32_t*>(d + y * stride);
        for (int x = 0; x < w; ++x)
            dst[x] =
                0xFF000000u | uint32_t(src[x * 3 + 2]) << 16 | uint32_t(src[x * 3 + 1]) << 8 | src[x * 3];
    }
    cairo_surface_mark_dirty(s);
    return s;
}

// "00002.bmp" of the 1x set is "00002@2x.bmp" in the 2x set.
std::string NameAtScale(const std::string& name)
{
    if (g_scale == 1)
        return name;
    const size_t dot = name.rfind('.');
    return name.substr(0, dot) + "@" + std::to_string(g_scale) + "x" + name.substr(dot);
}

// Every picture of the skin archive at the set's resolution, captioned in
// g_language.
std::vector<Picture> DrawPictures()
{
    std::vector<Picture> pictures = DrawStagePictures();
    std::vector<Picture> ask = DrawAskPictures();
    pictures.insert(pictures.end(), ask.begin(), ask.end());
    return pictures;
}

bool SamePixels(cairo_surface_t* a, cairo_surface_t* b)
{
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    const int h = cairo_image_surface_get_height(a), stride = cairo_image_surface_get_stride(a);
    // The sizes are compared before the memory, and && stops at the first difference, so memcmp
    // runs only on buffers of equal layout.
    return cairo_image_surface_get_width(a) == cairo_image_surface_get_width(b) &&
           h == cairo_image_surface_get_height(b) && stride == cairo_image_surface_get_stride(b) &&
           std::memcmp(cairo_image_surface_get_data(a), cairo_image_surface_get_data(b),
                       size_t(stride) * h) == 0;
}

// The skin's pictures and the outline at the set's resolution: the Chinese
// pictures in DIR, and in DIR/en the English of those whose captions differ
// (the others are the same in both languages and stay at the root alone).
// The number of files that could not be written.
int DrawSet(const std::string& dir, size_t* count, size_t* english)
{
    // g_language selects the captions inside DrawPictures, so it has to be set before each call.
    // It is put back to Chinese afterwards, so the rest of the run starts from the default.
    g_language = Language::Chinese;
    std::vector<Picture> pictures = DrawPictures();
    g_language = Language::English;
    std::vector<Picture> englishPictures = DrawPictures();
    g_language = Language::Chinese;
    int failures = 0;
    *english = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const std::string name = NameAtScale(pictures[i].name);
        if (!WriteBmp(pictures[i].surface, dir + "/" + name)) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            ++failures;
        }
        const std::string englishName = dir + "/en/" + name;
        if (SamePixels(pictures[i].surface, englishPictures[i].surface)) {
            // An English file from an earlier run would otherwise stay and shadow a picture that
            // no longer differs. The result is ignored, as normally there is no such file.
            std::remove(englishName.c_str());
        } else if (!WriteBmp(englishPictures[i].surface, englishName)) {
            std::fprintf(stderr, "cannot write en/%s\n", name.c_str());
            ++failures;
        } else {
            ++*english;
        }
        cairo_surface_destroy(pictures[i].surface);
        cairo_surface_destroy(englishPictures[i].surface);
    }
    *count = pictures.size();
    // The outline carries no caption, so one picture serves both languages.
    cairo_surface_t* outline = DrawOutline();
    const std::string outlineName = NameAtScale("Outline.png");
    if (cairo_surface_write_to_png(outline, (dir + "/" + outlineName).c_str()) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cannot write %s\n", outlineName.c_str());
        ++failures;
    }
    cairo_surface_destroy(outline);
    return failures;
}

int Draw(const std::string& dir)
{
    size_t pictures = 0, english = 0;
    int failures = 0;
    std::error_code error;
    // Creates DIR itself as well. An error is not handled here; the writes that follow then fail,
    // and each one is reported and counted.
    std::filesystem::create_directories(dir + "/en", error);
    for (int scale : {1, 2}) {
        // The scale must be set before the set is drawn, since NewSurface, AddGrain and
        // NameAtScale all read it.
        g_scale = scale;
        failures += DrawSet(dir, &pictures, &english);
    }
    // The icon sizes are final pixel sizes. Left at 2, the scale would make the 256-pixel icon 512
    // wide.
    g_scale = 1;
    std::vector<cairo_surface_t*> icons = {DrawIcon(256), DrawIcon(48), DrawIcon(32)};
    if (!WriteIco(icons, dir + "/Orvane.ico")) {
        std::fprintf(stderr, "cannot write Orvane.ico\n");
        ++failures;
    }
    for (cairo_surface_t* s : icons)
        cairo_surface_destroy(s);
    std::printf(
        "%zu pictures (%zu of them in English too) and the outline at 1x and 2x, icon written to %s\n",
        pictures, english, dir.c_str());
    return failures ? 1 : 0;
}

// ---------------------------------------------------------------- contact sheet

void Checker(cairo_t* cr, double x, double y, double w, double h)
{
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    // The squares are laid in whole steps of 8 and may run past the area, so the clip trims the
    // last row and column.
    cairo_clip(cr);
    for (int j = 0; j * 8 < h; ++j)
        for (int i = 0; i * 8 < w; ++i) {
            cairo_rectangle(cr, x + i * 8, y + j * 8, 8, 8);
            SetRgb(cr, (i + j) % 2 ? Hex(0xC8C8C8) : Hex(0xF4F4F4));
            cairo_fill(cr);
        }
    cairo_restore(cr);
}

void Label(cairo_t* cr, double x, double y, const std::string& text)
{
    PangoLayout* l = MakeLayout(cr, text.c_str(), "DejaVu Sans", 11, PANGO_WEIGHT_NORMAL);
    cairo_move_to(cr, x, y);
    SetRgb(cr, Hex(0xDDDDDD));
    pango_cairo_show_layout(cr, l);
    g_object_unref(l);
}

int Sheet(const std::string& dir, const std::string& outPath)
{
    std::vector<std::string> names;
    // These are the 26 numbers that the draw mode writes; 15 and 16 do not occur in the set. Only
    // the 1x pictures at the root are read.
    for (int i = 2; i <= 29; ++i)
        if (i != 15 && i != 16) {
            char n[16];
            std::snprintf(n, sizeof n, "%05d.bmp", i);
            names.push_back(n);
        }
    std::map<std::string, cairo_surface_t*> pics;
    for (const std::string& n : names) {
        cairo_surface_t* s = ReadBmp(dir + "/" + n);
        if (!s) {
            std::fprintf(stderr, "cannot read %s\n", n.c_str());
            return 1;
        }
        pics[n] = s;
    }
    cairo_surface_t* outline = cairo_image_surface_create_from_png((dir + "/Outline.png").c_str());
    // On failure cairo returns a surface in an error state and not null, so the status is what has
    // to be tested.
    if (cairo_surface_status(outline) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cannot read Outline.png\n");
        return 1;
    }
    // The sheet is made taller than needed, because its real height is known only after the last
    // row is placed; it is cropped at the end.
    const int W = 1480, H = 1240, pad = 24;
    cairo_surface_t* sheet = NewSurface(W, H);
    cairo_t* cr = cairo_create(sheet);
    SetRgb(cr, Hex(0x2A2D31));
    cairo_paint(cr);
    // Row 1: the outline alone, and the assembled windows.
    auto place = [&](cairo_surface_t* s, double x, double y, const std::string& label) {
        // The sizes are device pixels used as sheet units, which is right because everything in
        // this mode is at 1x.
        int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        Checker(cr, x, y, w, h);
        cairo_set_source_surface(cr, s, x, y);
        cairo_paint(cr);
        Label(cr, x, y + h + 3, label);
    };
    place(outline, pad, pad, "Outline.png 640×401 RGBA");
    // The directory window assembled on the outline, as the program shows it.
    double ax = pad + 640 + pad, ay = pad;
    Checker(cr, ax, ay, 640, 401);
    cairo_set_source_surface(cr, outline, ax, ay);
    cairo_paint(cr);
    // x and y are window coordinates and must equal those used in CutFrom, so that the cut grounds
    // merge with the background. 78 is the stage's offset within the outline.
    auto put = [&](const char* n, double x, double y) {
        cairo_set_source_surface(cr, pics[n], ax + 78 + x, ay + 78 + y);
        cairo_paint(cr);
    };
    put("00002.bmp", 0, 0);
    put("00003.bmp", 40, 10);
    put("00005.bmp", 395, 11);
    put("00007.bmp", 416, 11);
    // A white box stands in for the edit field; the sample path is written over it.
    cairo_rectangle(cr, ax + 78 + 25, ay + 78 + 75, 342, 33);
    SetRgb(cr, Hex(0xFFFFFF));
    cairo_fill(cr);
    put("00017.bmp", 373, 75);
    put("00020.bmp", 280, 145);
    put("00019.bmp", 280, 173);
    put("00009.bmp", 155, 210);
    const struct {
        const char* t;
        double x, y;
    } texts[] = {{"请选择Orvane安装目录：", 25, 53},
                 {"/home/player/Games/Orvane", 29, 84},
                 {"版本：1.0.3   大小：8.21G", 27, 122},
                 {"所需空间：12.5G", 42, 151},
                 {"剩余空间：120.4G", 42, 179},
                 {"完整版", 312, 151},
                 {"精简版", 312, 179}};
    for (const auto& t : texts) {
        PangoLayout* l = MakeLayout(cr, t.t, "WenQuanYi Zen Hei", 12, PANGO_WEIGHT_NORMAL);
        cairo_move_to(cr, ax + 78 + t.x, ay + 78 + t.y);
        SetRgb(cr, Hex(0x000000));
        pango_cairo_show_layout(cr, l);
        g_object_unref(l);
    }
    Label(cr, ax, ay + 404, "assembled: BrowserDirWnd on the outline (sample texts)");
    // Row 2: the stage background, the question window and its assembly.
    double y2 = pad + 401 + 30;
    place(pics["00002.bmp"], pad, y2, "00002.bmp 465×267");
    place(pics["00023.bmp"], pad + 465 + pad, y2, "00023.bmp 395×200");
    double qx = pad + 465 + pad + 395 + pad, qy = y2;
    cairo_set_source_surface(cr, pics["00023.bmp"], qx, qy);
    cairo_paint(cr);
    cairo_set_source_surface(cr, pics["00024.bmp"], qx + 75, qy + 140);
    cairo_paint(cr);
    cairo_set_source_surface(cr, pics["00026.bmp"], qx + 223, qy + 140);
    cairo_paint(cr);
    cairo_set_source_surface(cr, pics["00028.bmp"], qx + 370, qy + 5);
    cairo_paint(cr);
    {
        PangoLayout* l =
            MakeLayout(cr, "确定要退出Orvane下载器吗？", "WenQuanYi Zen Hei", 12, PANGO_WEIGHT_NORMAL);
        cairo_move_to(cr, qx + 45, qy + 72);
        SetRgb(cr, Hex(0x000000));
        pango_cairo_show_layout(cr, l);
        g_object_unref(l);
    }
    Label(cr, qx, qy + 203, "assembled: AskWnd");
    // Row 3 and on: every other picture at its own size, in order.
    double x = pad, y = y2 + 267 + 34, rowH = 0;
    for (const std::string& n : names) {
        if (n == "00002.bmp" || n == "00023.bmp")
            continue;
        cairo_surface_t* s = pics[n];
        int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        // Narrow pictures still get 110 pixels, so that their labels do not run into the next one.
        double cellW = std::max(w, 110);
        // Starts a new row when the cell would cross the right margin. The row moves down by its
        // tallest picture plus 26 pixels for the label.
        if (x + cellW > W - pad) {
            x = pad;
            y += rowH + 26;
            rowH = 0;
        }
        char label[64];
        std::snprintf(label, sizeof label, "%s %d×%d", n.c_str(), w, h);
        place(s, x, y, label);
        x += cellW + pad;
        rowH = std::max(rowH, double(h));
    }
    cairo_destroy(cr);
    // Crop to the used height.
    int usedH = std::min(H, int(y + rowH + 26 + pad));
    // An image surface cannot be shortened in place, so the used part is copied to a smaller one.
    cairo_surface_t* cropped = NewSurface(W, usedH);
    cr = cairo_create(cropped);
    cairo_set_source_surface(cr, sheet, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_status_t st = cairo_surface_write_to_png(cropped, outPath.c_str());
    cairo_surface_destroy(cropped);
    cairo_surface_destroy(sheet);
    cairo_surface_destroy(outline);
    for (auto& kv : pics)
        cairo_surface_destroy(kv.second);
    // The status was taken before the surfaces were destroyed, so everything is released on this
    // path whether or not the write worked.
    if (st != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cannot write %s\n", outPath.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // argc is tested first, so argv[1] is read only when it exists. The exit status is 0 for
    // success, 1 when a file could not be read or written, and 2 for a wrong call.
    if (argc == 3 && std::strcmp(argv[1], "draw") == 0)
        return Draw(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "sheet") == 0)
        return Sheet(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: %s draw DIR           draw the skin's pictures, outline and icon into DIR\n"
                 "       %s sheet DIR OUT.png  render every picture of DIR onto one contact sheet\n",
                 argv[0], argv[0]);
    return 2;
}
