// Drawing on Windows: pictures decoded with GDI+ into premultiplied DIB
// sections and blended with GDI; text in the layouts' font (or the CJK font
// that stands in for it) broken into whole lines by the kit.

#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <gdiplus.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "UIInternalWin32.h"
#include "WideText.h"

struct UIPicture {
    HBITMAP bitmap = nullptr;
    const unsigned char* bits = nullptr;  // BGRA rows, premultiplied, top-down
    int width = 0;
    int height = 0;
    bool opaque = true;
};

namespace uikit {
namespace {

// --- fonts --------------------------------------------------------------------

int CALLBACK NoteFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM faces)
{
    // Vertical ("@") faces are for vertical text only.
    if (font->lfFaceName[0] != L'@')
        reinterpret_cast<std::vector<std::wstring>*>(faces)->push_back(font->lfFaceName);
    return 1;
}

// The installed faces of that name (every face with "") for the charset.
std::vector<std::wstring> InstalledFaces(const std::wstring& name, BYTE charset)
{
    std::vector<std::wstring> faces;
    if (name.size() >= LF_FACESIZE)
        return faces;
    LOGFONTW query{};
    query.lfCharSet = charset;
    wcscpy(query.lfFaceName, name.c_str());
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExW(dc, &query, NoteFace, reinterpret_cast<LPARAM>(&faces), 0);
    ReleaseDC(nullptr, dc);
    return faces;
}

// Of the fonts for simplified Chinese, one made for it (its Chinese glyph
// forms) before the Japanese, Korean or traditional variants of a family.
std::wstring AnyChineseFace()
{
    std::vector<std::wstring> faces = InstalledFaces(L"", GB2312_CHARSET);
    for (const std::wstring& face : faces) {
        size_t n = face.size();
        if ((n > 3 && face.compare(n - 3, 3, L" SC") == 0) || face.find(L"WenQuanYi") != std::wstring::npos)
            return face;
    }
    return faces.empty() ? L"" : faces.front();
}

// The layouts ask for 宋体, which a system without the Chinese fonts of
// Windows (Wine, say) does not have: the usual stand-ins follow, then any
// font for simplified Chinese.
std::wstring ChooseFace(const std::wstring& requested)
{
    static std::mutex mutex;
    static std::wstring lastRequested, lastChosen;
    std::lock_guard<std::mutex> lock(mutex);
    if (!lastChosen.empty() && requested == lastRequested)
        return lastChosen;
    std::wstring chosen;
    for (const wchar_t* name : {requested.c_str(), L"SimSun", L"NSimSun", L"Microsoft YaHei"}) {
        std::vector<std::wstring> faces = InstalledFaces(name, DEFAULT_CHARSET);
        if (!faces.empty()) {
            chosen = faces.front();
            break;
        }
    }
    if (chosen.empty())
        chosen = AnyChineseFace();
    if (chosen.empty())
        chosen = requested;  // the font mapper's own choice
    lastRequested = requested;
    lastChosen = chosen;
    return chosen;
}

// --- text ---------------------------------------------------------------------

const wchar_t kEllipsis[] = L"\x2026";

bool IsCjk(wchar_t c)
{
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF);
}

// Punctuation that never starts a line.
bool NoLineStart(wchar_t c)
{
    return c != 0 &&
           wcschr(L"\x3001\x3002\xFF0C\xFF0E\xFF1A\xFF1B\xFF01\xFF1F\xFF09\x300D\x300F\x3011,.:;!?)]}", c);
}

bool IsLowSurrogate(wchar_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

int TextWidth(HDC dc, const std::wstring& text)
{
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

// Whether a line may end before text[i] (0 < i < size).
bool CanBreakBefore(const std::wstring& text, size_t i)
{
    wchar_t before = text[i - 1], at = text[i];
    if (IsLowSurrogate(at) || NoLineStart(at))
        return false;
    return before == L' ' || IsCjk(before) || IsCjk(at);
}

struct Line {
    size_t start;  // where the line starts in the text
    std::wstring text;
};

// The text broken into lines no wider than width: at spaces and between
// CJK characters, inside a word only when the word alone is too wide.
std::vector<Line> BreakLines(HDC dc, const std::wstring& text, int width)
{
    std::vector<Line> lines;
    size_t start = 0;
    for (;;) {
        size_t newline = text.find(L'\n', start);
        size_t end = newline == std::wstring::npos ? text.size() : newline;
        do {
            std::wstring rest = text.substr(start, end - start);
            int fit = 0;
            SIZE size;
            GetTextExtentExPointW(dc, rest.c_str(), static_cast<int>(rest.size()), width, &fit, nullptr,
                                  &size);
            if (static_cast<size_t>(fit) >= rest.size()) {
                lines.push_back({start, rest});
                break;
            }
            size_t cut = 0;
            for (size_t i = static_cast<size_t>(fit); i > 0; --i)
                if (CanBreakBefore(rest, i)) {
                    cut = i;
                    break;
                }
            if (cut == 0) {
                cut = fit > 0 ? static_cast<size_t>(fit) : 1;
                if (cut < rest.size() && IsLowSurrogate(rest[cut]))
                    cut = cut > 1 ? cut - 1 : cut + 1;
            }
            std::wstring line = rest.substr(0, cut);
            while (!line.empty() && line.back() == L' ')
                line.pop_back();
            lines.push_back({start, line});
            start += cut;
            while (start < end && text[start] == L' ')
                ++start;
        } while (start < end);
        if (newline == std::wstring::npos)
            break;
        start = newline + 1;
    }
    return lines;
}

// As much of the text as fits the width with an ellipsis after it.
std::wstring Ellipsize(HDC dc, std::wstring text, int width)
{
    for (wchar_t& c : text)
        if (c == L'\n' || c == L'\r')
            c = L' ';
    int room = width - TextWidth(dc, kEllipsis);
    int fit = 0;
    SIZE size;
    if (room <= 0 ||
        !GetTextExtentExPointW(dc, text.c_str(), static_cast<int>(text.size()), room, &fit, nullptr, &size))
        fit = 0;
    text.resize(static_cast<size_t>(fit));
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF)
        text.pop_back();  // never half a pair
    while (!text.empty() && text.back() == L' ')
        text.pop_back();
    return text + kEllipsis;
}

struct TextLayout {
    std::vector<std::wstring> lines;
    int lineHeight = 0;
    bool ellipsized = false;
};

// As drawn: whole lines that fit the box (one at least), the last one
// ellipsized when more was to come.
TextLayout LayOut(HDC dc, const std::string& text, const RECT& box, bool wrap)
{
    TextLayout layout;
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    layout.lineHeight = metrics.tmHeight > 0 ? metrics.tmHeight : 1;
    int width = box.right - box.left, height = box.bottom - box.top;
    std::wstring wide = WideFromUtf8(text);
    if (!wrap) {
        if (TextWidth(dc, wide) > width) {
            layout.lines = {Ellipsize(dc, wide, width)};
            layout.ellipsized = true;
        } else {
            layout.lines = {wide};
        }
        return layout;
    }
    std::vector<Line> lines = BreakLines(dc, wide, width);
    size_t maxLines = static_cast<size_t>(height / layout.lineHeight);
    if (maxLines == 0)
        maxLines = 1;
    if (lines.size() > maxLines) {
        // The last line shown carries on with the rest of the text, cut short.
        lines.resize(maxLines);
        lines.back().text = Ellipsize(dc, wide.substr(lines.back().start), width);
        layout.ellipsized = true;
    }
    for (Line& line : lines)
        layout.lines.push_back(std::move(line.text));
    return layout;
}

// Black lines from the top of the box, aligned; clipped to clip when given.
void DrawLines(HDC dc, const TextLayout& layout, const RECT& box, UITextAlign align, const RECT* clip)
{
    int oldMode = SetBkMode(dc, TRANSPARENT);
    COLORREF oldColor = SetTextColor(dc, RGB(0, 0, 0));
    int width = box.right - box.left;
    int y = box.top;
    for (const std::wstring& line : layout.lines) {
        int lineWidth = TextWidth(dc, line);
        int x = align == UI_ALIGN_CENTER  ? box.left + (width - lineWidth) / 2
                : align == UI_ALIGN_RIGHT ? box.right - lineWidth
                                          : box.left;
        ExtTextOutW(dc, x, y, clip ? ETO_CLIPPED : 0, clip, line.c_str(), static_cast<UINT>(line.size()),
                    nullptr);
        y += layout.lineHeight;
    }
    SetTextColor(dc, oldColor);
    SetBkMode(dc, oldMode);
}

// A 32-bit top-down DIB section; *bits receives its pixels (BGRA rows).
HBITMAP CreatePixels(int width, int height, void** bits)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

// A DC for measuring when no canvas is at hand.
struct MeasuringDc {
    MeasuringDc(const UIFont* font) : dc(CreateCompatibleDC(nullptr))
    {
        old = SelectObject(dc, FontHandleOf(font));
    }
    ~MeasuringDc()
    {
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    HDC dc;
    HGDIOBJ old;
};

}  // namespace

UIFont* MakeFont(const char* family, int pixelSize)
{
    std::wstring face = ChooseFace(WideFromUtf8(family ? family : ""));
    return FontOf(CreateFontW(-pixelSize, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              DEFAULT_PITCH | FF_DONTCARE, face.c_str()));
}

void ReleaseFont(UIFont* font)
{
    if (font)
        DeleteObject(FontHandleOf(font));
}

void DrawTextIn(UICanvas* canvas, const UIFont* font, const std::string& text, const RECT& box,
                UITextAlign align, bool wrap)
{
    HDC dc = DcOf(canvas);
    HGDIOBJ oldFont = SelectObject(dc, FontHandleOf(font));
    DrawLines(dc, LayOut(dc, text, box, wrap), box, align, &box);
    SelectObject(dc, oldFont);
}

bool TextFitsIn(const UIFont* font, const std::string& text, const RECT& box, UITextAlign align, bool wrap)
{
    MeasuringDc measuring(font);
    TextLayout layout = LayOut(measuring.dc, text, box, wrap);
    if (layout.ellipsized)
        return false;
    int width = box.right - box.left, height = box.bottom - box.top;
    for (const std::wstring& line : layout.lines)
        if (TextWidth(measuring.dc, line) > width)
            return false;
    // The glyphs themselves must lie inside the box: a line's font height may
    // be a little taller than a one-line box whose text still shows whole.
    // The lines are drawn without a clip on a margin around the box and the
    // drawn pixels looked for outside it.
    int margin = layout.lineHeight;
    int surfaceWidth = width + 2 * margin;
    int surfaceHeight = static_cast<int>(layout.lines.size()) * layout.lineHeight + 2 * margin;
    void* bits = nullptr;
    HBITMAP surface = CreatePixels(surfaceWidth, surfaceHeight, &bits);
    if (!surface)
        return false;
    HGDIOBJ oldSurface = SelectObject(measuring.dc, surface);
    RECT all{0, 0, surfaceWidth, surfaceHeight};
    FillRect(measuring.dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    RECT shifted{margin, margin, margin + width, margin + height};
    DrawLines(measuring.dc, layout, shifted, align, nullptr);
    GdiFlush();
    bool inside = true;
    const auto* pixels = static_cast<const uint32_t*>(bits);
    for (int y = 0; y < surfaceHeight && inside; ++y)
        for (int x = 0; x < surfaceWidth; ++x) {
            bool ink = (pixels[static_cast<size_t>(y) * surfaceWidth + x] & 0xFFFFFF) != 0xFFFFFF;
            if (ink && (x < shifted.left || x >= shifted.right || y < shifted.top || y >= shifted.bottom)) {
                inside = false;
                break;
            }
        }
    SelectObject(measuring.dc, oldSurface);
    DeleteObject(surface);
    return inside;
}

void DrawPicture(UICanvas* canvas, const UIPicture* picture, const RECT& dest, const RECT& clip)
{
    HDC dc = DcOf(canvas);
    int saved = SaveDC(dc);
    IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, picture->bitmap);
    int w = dest.right - dest.left, h = dest.bottom - dest.top;
    if (picture->opaque) {
        SetStretchBltMode(dc, COLORONCOLOR);
        StretchBlt(dc, dest.left, dest.top, w, h, source, 0, 0, picture->width, picture->height, SRCCOPY);
    } else {
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        AlphaBlend(dc, dest.left, dest.top, w, h, source, 0, 0, picture->width, picture->height, blend);
    }
    SelectObject(source, old);
    DeleteDC(source);
    RestoreDC(dc, saved);
}

void DrawFocusFrame(UICanvas* canvas, const RECT& rc)
{
    RECT frame{rc.left + 2, rc.top + 2, rc.right - 2, rc.bottom - 2};
    if (frame.right > frame.left && frame.bottom > frame.top)
        DrawFocusRect(DcOf(canvas), &frame);
}

bool EnsureGdiplus()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        // Started for the whole run: pictures are decoded until the end.
        ok = Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    });
    return ok;
}

}  // namespace uikit

UIPicture* DecodePicture(const unsigned char* data, size_t size)
{
    using namespace Gdiplus;
    using namespace Gdiplus::DllExports;
    if (!data || size == 0 || size > 0x7FFFFFFF || !uikit::EnsureGdiplus())
        return nullptr;
    IStream* stream = SHCreateMemStream(data, static_cast<UINT>(size));
    if (!stream)
        return nullptr;
    GpBitmap* bitmap = nullptr;
    GpStatus status = GdipCreateBitmapFromStream(stream, &bitmap);
    stream->Release();
    if (status != Ok || !bitmap)
        return nullptr;
    UINT width = 0, height = 0;
    GdipGetImageWidth(bitmap, &width);
    GdipGetImageHeight(bitmap, &height);
    UIPicture* picture = nullptr;
    if (width > 0 && height > 0 && width <= 16384 && height <= 16384) {
        void* bits = nullptr;
        HBITMAP dib = uikit::CreatePixels(static_cast<int>(width), static_cast<int>(height), &bits);
        // GDI+ writes the premultiplied pixels straight into the DIB section.
        BitmapData locked{};
        locked.Width = width;
        locked.Height = height;
        locked.Stride = static_cast<INT>(width * 4);
        locked.PixelFormat = PixelFormat32bppPARGB;
        locked.Scan0 = bits;
        GpRect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
        if (dib && GdipBitmapLockBits(bitmap, &all, ImageLockModeRead | ImageLockModeUserInputBuf,
                                      PixelFormat32bppPARGB, &locked) == Ok) {
            GdipBitmapUnlockBits(bitmap, &locked);
            picture = new UIPicture;
            picture->bitmap = dib;
            picture->bits = static_cast<const unsigned char*>(bits);
            picture->width = static_cast<int>(width);
            picture->height = static_cast<int>(height);
            for (size_t i = 0; i < static_cast<size_t>(width) * height && picture->opaque; ++i)
                picture->opaque = picture->bits[i * 4 + 3] == 255;
        } else if (dib) {
            DeleteObject(dib);
        }
    }
    GdipDisposeImage(bitmap);
    return picture;
}

void ReleasePicture(UIPicture* picture)
{
    if (!picture)
        return;
    DeleteObject(picture->bitmap);
    delete picture;
}

SIZE PictureSize(const UIPicture* picture)
{
    if (!picture)
        return {0, 0};
    return {picture->width, picture->height};
}

unsigned int PicturePixel(const UIPicture* picture, int x, int y)
{
    if (!picture || x < 0 || y < 0 || x >= picture->width || y >= picture->height)
        return 0;
    const unsigned char* p = picture->bits + (static_cast<size_t>(y) * picture->width + x) * 4;
    unsigned a = p[3];
    auto straight = [a](unsigned c) { return a == 0 ? 0u : a == 255 ? c : (c * 255 + a / 2) / a; };
    return (straight(p[2]) << 16) | (straight(p[1]) << 8) | straight(p[0]);
}

HBITMAP PictureBitmap(const UIPicture* picture)
{
    return picture ? picture->bitmap : nullptr;
}
