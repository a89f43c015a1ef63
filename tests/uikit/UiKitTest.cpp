// The UI kit with real windows: the skin archive in memory, layouts,
// posted messages and timers, modal loops, controls and their notifications.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GuiTestSupport.h"
#include "Resources.h"
#include "UIlib.h"
#ifdef _WIN32
#include "WideText.h"
#endif

using namespace guitest;

namespace {

struct Seen {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    std::thread::id thread;
};

class TestWnd : public WindowImplBase
{
public:
    explicit TestWnd(std::string skin) : m_skin(std::move(skin)) {}
    const char* GetWindowClassName() const override { return "TestWnd"; }
    CDuiString GetSkinFolder() override { return ""; }
    CDuiString GetSkinFile() override { return m_skin; }
    void InitWindow() override { initFoundRoot = m_PaintManager.GetRoot() != nullptr; }
    void Notify(TNotifyUI& msg) override
    {
        notes.push_back(msg.sType + ":" + (msg.pSender ? msg.pSender->GetName() : ""));
    }
    LRESULT HandleCustomMessage(UINT m, WPARAM w, LPARAM l, BOOL& handled) override
    {
        handled = m == WM_TIMER || m >= WM_USER;
        if (handled)
            seen.push_back({m, w, l, std::this_thread::get_id()});
        return 0;
    }
    void OnFinalMessage(HWND) override { finalSeen = true; }
    CPaintManagerUI& pm() { return m_PaintManager; }
    template <class T = CControlUI>
    T* Find(const char* name)
    {
        return dynamic_cast<T*>(m_PaintManager.FindControl(name));
    }
    // Screen point of a control's centre.
    std::string At(const char* name, int dx = 0, int dy = 0)
    {
        RECT wr;
        GetWindowRect(GetHWND(), &wr);
        const RECT& rc = m_PaintManager.FindControl(name)->GetPos();
        return std::to_string(wr.left + (rc.left + rc.right) / 2 + dx) + " " +
               std::to_string(wr.top + (rc.top + rc.bottom) / 2 + dy);
    }
    // Shows the window and waits until it is on the screen and painted.
    void ShowAndWait()
    {
        ShowWindow(true, true);
        PumpUntil([&] { return WindowMapped(GetHWND()); });
        Pump(150);
    }

    std::vector<std::string> notes;
    std::vector<Seen> seen;
    bool initFoundRoot = false;
    bool finalSeen = false;

private:
    std::string m_skin;
};

std::unique_ptr<TestWnd> MakeWnd(const char* skin)
{
    auto wnd = std::make_unique<TestWnd>(skin);
    EXPECT_NE(wnd->Create(nullptr, "test", 0, 0), nullptr);
    wnd->CenterWindow();
    return wnd;
}

}  // namespace

TEST(SkinArchive, MembersAreReadByExactName)
{
    UseSkin();
    std::string data;
    ASSERT_TRUE(CPaintManagerUI::LoadResource("AskWnd.xml", &data));
    EXPECT_EQ(data.compare(0, 8, "\xEF\xBB\xBF<?xml"), 0);
    ASSERT_TRUE(CPaintManagerUI::LoadResource("00023.bmp", &data));
    EXPECT_EQ(data.substr(0, 2), "BM");
    EXPECT_EQ(data.size(), 237654u);
    EXPECT_FALSE(CPaintManagerUI::LoadResource("askwnd.xml", &data));
    EXPECT_FALSE(CPaintManagerUI::LoadResource("missing.xml", &data));
    EXPECT_TRUE(data.empty());

    CPaintManagerUI::SetResourceZip(nullptr, 0);
    EXPECT_FALSE(CPaintManagerUI::LoadResource("AskWnd.xml", &data));
    const char notZip[] = "this is not an archive";
    CPaintManagerUI::SetResourceZip(notZip, sizeof notZip);
    EXPECT_FALSE(CPaintManagerUI::LoadResource("AskWnd.xml", &data));
    UseSkin();
}

// A picture of the language's folder stands in for the root's one of the
// same name; a picture the folder lacks is the root's.
TEST(SkinArchive, TheLanguagesFolderIsTriedFirst)
{
    UseSkin();
    auto samePicture = [](UIPicture* shown, const char* member) {
        std::string bytes;
        if (!shown || !CPaintManagerUI::LoadResource(member, &bytes))
            return false;
        UIPicture* expected =
            DecodePicture(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        const SIZE size = PictureSize(expected);
        bool same = PictureSize(shown).cx == size.cx && PictureSize(shown).cy == size.cy;
        for (int y = 0; same && y < size.cy; ++y)
            for (int x = 0; same && x < size.cx; ++x)
                same = PicturePixel(shown, x, y) == PicturePixel(expected, x, y);
        ReleasePicture(expected);
        return same;
    };
    CPaintManagerUI::SetResourceLanguageFolder("en");
    {
        CPaintManagerUI english;
        EXPECT_TRUE(samePicture(english.GetImage("00009.bmp"), "en/00009.bmp"));
        EXPECT_FALSE(samePicture(english.GetImage("00009.bmp"), "00009.bmp"));
        EXPECT_TRUE(samePicture(english.GetImage("00005.bmp"), "00005.bmp"));
        EXPECT_EQ(english.GetImage("nothing.bmp"), nullptr);
    }
    CPaintManagerUI::SetResourceLanguageFolder("");
    CPaintManagerUI chinese;
    EXPECT_TRUE(samePicture(chinese.GetImage("00009.bmp"), "00009.bmp"));
}

TEST(Layout, ControlsComeFromTheWindowsLayout)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("DownloadWnd.xml");
    EXPECT_TRUE(wnd->initFoundRoot);  // InitWindow runs once the controls exist
    RECT rc;
    GetWindowRect(wnd->GetHWND(), &rc);
    EXPECT_EQ(rc.right - rc.left, 465);
    EXPECT_EQ(rc.bottom - rc.top, 267);
    ASSERT_NE(wnd->Find<CProgressUI>("Progress"), nullptr);
    EXPECT_EQ(wnd->Find("Progress")->GetPos().left, 32);
    EXPECT_EQ(wnd->Find("Progress")->GetPos().bottom, 131);
    EXPECT_TRUE(wnd->Find("StopBtn")->IsVisible());
    EXPECT_FALSE(wnd->Find("ContinueBtn")->IsVisible());
    EXPECT_EQ(wnd->Find("DirEdit"), nullptr);
    EXPECT_EQ(wnd->pm().FindControl(static_cast<const char*>(nullptr)), nullptr);

    // A window whose layout is missing still exists, without controls.
    auto bare = MakeWnd("NoSuchLayout.xml");
    EXPECT_TRUE(IsWindow(bare->GetHWND()));
    EXPECT_EQ(bare->pm().GetRoot(), nullptr);
}

TEST(Messages, PostedFromAnyThreadArriveOnTheMainThreadInOrder)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("CheckWnd.xml");
    HWND hwnd = wnd->GetHWND();
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([=] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(PostMessage(hwnd, WM_USER + 1 + t, i, -i));
        });
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(PumpUntil([&] { return wnd->seen.size() == kThreads * kEach; }));
    std::vector<int> next(kThreads, 0);
    for (const Seen& s : wnd->seen) {
        int t = static_cast<int>(s.msg - WM_USER - 1);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(static_cast<int>(s.wParam), next[t]);
        EXPECT_EQ(s.lParam, -next[t]);
        ++next[t];
        EXPECT_EQ(s.thread, std::this_thread::get_id());
    }
}

TEST(Messages, AWindowThatIsGoneGetsNothing)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("CheckWnd.xml");
    HWND hwnd = wnd->GetHWND();
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_TRUE(PostMessage(hwnd, WM_USER + 5, 1, 0));
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_TRUE(wnd->finalSeen);
    EXPECT_EQ(wnd->GetHWND(), nullptr);
    std::atomic<bool> seenAsWindow{true}, posted{true};
    std::thread([&] {
        seenAsWindow = IsWindow(hwnd);
        posted = PostMessage(hwnd, WM_USER + 5, 2, 0);
    }).join();
    EXPECT_FALSE(seenAsWindow);
    EXPECT_FALSE(posted);
    Pump(100);
    EXPECT_TRUE(wnd->seen.empty());  // the message queued before the end was dropped
    EXPECT_FALSE(IsWindow(nullptr));
    EXPECT_FALSE(DestroyWindow(hwnd));
}

TEST(Messages, TimersTickUntilKilled)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("CheckWnd.xml");
    HWND hwnd = wnd->GetHWND();
    EXPECT_EQ(SetTimer(hwnd, 7, 30, nullptr), 7u);
    EXPECT_EQ(SetTimer(hwnd, 7, 20, nullptr), 7u);  // the same id restarts, it does not add
    ASSERT_TRUE(PumpUntil([&] { return wnd->seen.size() >= 3; }));
    for (const Seen& s : wnd->seen) {
        EXPECT_EQ(s.msg, static_cast<UINT>(WM_TIMER));
        EXPECT_EQ(s.wParam, 7u);
    }
    EXPECT_TRUE(KillTimer(hwnd, 7));
    EXPECT_FALSE(KillTimer(hwnd, 7));
    size_t count = wnd->seen.size();
    Pump(150);
    EXPECT_EQ(wnd->seen.size(), count);
    // A window's end ends its timers.
    SetTimer(hwnd, 1, 10, nullptr);
    DestroyWindow(hwnd);
    Pump(100);
    EXPECT_EQ(wnd->seen.size(), count);
}

TEST(ShowModal, ReturnsTheParameterOfTheCloseThatEndedIt)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("AskWnd.xml");
    Later(50, [&] { wnd->Close(7); });
    EXPECT_EQ(wnd->ShowModal(), 7u);
    EXPECT_FALSE(IsWindow(wnd->GetHWND()));

    // Destroyed without a close: 0.
    auto other = MakeWnd("AskWnd.xml");
    HWND h = other->GetHWND();
    Later(50, [h] { DestroyWindow(h); });
    EXPECT_EQ(other->ShowModal(), 0u);
}

TEST(ShowModal, ACloseTakenByANestedLoopIsNotCountedAndTheOuterLoopEnds)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto outer = MakeWnd("AskWnd.xml");
    UINT innerResult = 99;
    Later(50, [&] {
        auto inner = MakeWnd("AskWnd.xml");
        PostMessage(outer->GetHWND(), WM_CLOSE, 2, 0);  // delivered by the inner loop
        Later(50, [&inner] { inner->Close(1); });
        innerResult = inner->ShowModal();
    });
    EXPECT_EQ(outer->ShowModal(), 0u);
    EXPECT_EQ(innerResult, 1u);
    EXPECT_FALSE(IsWindow(outer->GetHWND()));
}

TEST(ShowModal, AQuitEndsItAndReachesTheOuterLoop)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("AskWnd.xml");
    Later(50, [] { PostQuitMessage(0); });
    EXPECT_EQ(wnd->ShowModal(), 0u);
    EXPECT_TRUE(IsWindow(wnd->GetHWND()));      // the window is left to its owner
    EXPECT_TRUE(MessageLoopQuitWithin(10000));  // ends on the quit posted again
}

TEST(Controls, OptionsSelectOneOfTheirGroupAndReportOnlyTheNewlySelected)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("BrowserDirWnd.xml");
    auto* one = wnd->Find<COptionUI>("VersionCk1");
    auto* two = wnd->Find<COptionUI>("VersionCk2");
    ASSERT_TRUE(one && two);
    one->Selected(true);
    EXPECT_EQ(wnd->notes, std::vector<std::string>{"selectchanged:VersionCk1"});
    two->Selected(true);
    EXPECT_TRUE(two->IsSelected());
    EXPECT_FALSE(one->IsSelected());
    two->Selected(true);  // no change, no notification
    EXPECT_EQ(wnd->notes, (std::vector<std::string>{"selectchanged:VersionCk1", "selectchanged:VersionCk2"}));

    // A press by the user: the click, then the selection.
    wnd->notes.clear();
    wnd->ShowAndWait();
    Xdo("mousemove " + wnd->At("VersionCk1") + " click 1");
    ASSERT_TRUE(PumpUntil([&] { return wnd->notes.size() >= 2; }));
    EXPECT_EQ(wnd->notes, (std::vector<std::string>{"click:VersionCk1", "selectchanged:VersionCk1"}));
    EXPECT_FALSE(two->IsSelected());
}

TEST(Controls, ButtonsClickOnlyWhenReleasedOverThem)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("DownloadWnd.xml");
    wnd->ShowAndWait();
    Xdo("mousemove " + wnd->At("StopBtn") + " click 1");
    ASSERT_TRUE(PumpUntil([&] { return !wnd->notes.empty(); }));
    EXPECT_EQ(wnd->notes, std::vector<std::string>{"click:StopBtn"});  // not the hidden ContinueBtn

    wnd->notes.clear();
    Xdo("mousemove " + wnd->At("StopBtn") + " mousedown 1");
    Pump(100);
    Xdo("mousemove " + wnd->At("StopBtn", 0, -80));
    Pump(100);
    Xdo("mouseup 1");
    Pump(200);
    EXPECT_TRUE(wnd->notes.empty());

    wnd->Find("StopBtn")->SetVisible(false);
    wnd->Find("ContinueBtn")->SetVisible(true);
    Pump(100);
    Xdo("mousemove " + wnd->At("ContinueBtn") + " click 1");
    ASSERT_TRUE(PumpUntil([&] { return !wnd->notes.empty(); }));
    EXPECT_EQ(wnd->notes, std::vector<std::string>{"click:ContinueBtn"});
}

TEST(Controls, EditReportsOnlyTheUsersChangesAndEnter)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("BrowserDirWnd.xml");
    auto* edit = wnd->Find<CEditUI>("DirEdit");
    ASSERT_NE(edit, nullptr);
    edit->SetText("/tmp/游戏");
    EXPECT_EQ(edit->GetText(), "/tmp/游戏");
    EXPECT_TRUE(wnd->notes.empty());

    wnd->ShowAndWait();
    Xdo("mousemove " + wnd->At("DirEdit") + " click 1");
    Pump(100);
    Xdo("key End");
    Xdo("type ab");
    ASSERT_TRUE(PumpUntil([&] { return edit->GetText() == "/tmp/游戏ab"; }));
    EXPECT_EQ(wnd->notes, (std::vector<std::string>{"textchanged:DirEdit", "textchanged:DirEdit"}));
    wnd->notes.clear();
    Xdo("key Return");
    ASSERT_TRUE(PumpUntil([&] { return !wnd->notes.empty(); }));
    EXPECT_EQ(wnd->notes, std::vector<std::string>{"return:DirEdit"});
    EXPECT_TRUE(IsWindow(wnd->GetHWND()));  // Enter is not a close
}

TEST(Keys, EscapeClosesWithCancelAndAltF4AsksTheWindowToClose)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("AskWnd.xml");
    Later(300, [] { Xdo("key Escape"); });
    EXPECT_EQ(wnd->ShowModal(), static_cast<UINT>(IDCANCEL));

    auto other = MakeWnd("AskWnd.xml");
    Later(300, [] { Xdo("key alt+F4"); });
    EXPECT_EQ(other->ShowModal(), 0u);
    EXPECT_FALSE(IsWindow(other->GetHWND()));
}

TEST(Keys, TheEditBoxKeepsTheKeyboardWhenItsWindowIsActivatedAgain)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("BrowserDirWnd.xml");
    wnd->ShowAndWait();
    FocusForKeys(wnd->GetHWND());
    wnd->pm().SetFocus(wnd->Find("DirEdit"));
    Xdo("type a");
    ASSERT_TRUE(PumpUntil([&] { return wnd->Find("DirEdit")->GetText() == "a"; }));

    // Another window takes the keyboard, then this one is activated again.
    auto other = MakeWnd("AskWnd.xml");
    other->ShowAndWait();
    FocusForKeys(other->GetHWND());
    FocusForKeys(wnd->GetHWND());
    Pump(100);
    Xdo("type b");
    EXPECT_TRUE(PumpUntil([&] { return wnd->Find("DirEdit")->GetText() == "ab"; }, 3000))
        << wnd->Find("DirEdit")->GetText();
}

// A question closed with Escape gives the keyboard back to the window and
// the control that had it: typing and Enter go on where they went before.
TEST(Keys, AfterEscapeClosesAQuestionTheKeyboardIsBackWhereItWas)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("BrowserDirWnd.xml");
    wnd->ShowAndWait();
    struct Case {
        const char* focus;
        const char* keys;  // pressed once the question is gone
        std::string text;  // DirEdit afterwards
        std::vector<std::string> notes;
    } cases[] = {
        {"DirEdit", "type b", "ab", {"textchanged:DirEdit"}},
        {"BrowDirBtn", "key Return", "ab", {"click:BrowDirBtn"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        FocusForKeys(wnd->GetHWND());
        wnd->pm().SetFocus(wnd->Find(c.focus));
        Pump(80);
        if (wnd->Find("DirEdit")->GetText().empty()) {
            Xdo("type a");  // typed, not set: the box selects all it holds when it takes the focus
            ASSERT_TRUE(PumpUntil([&] { return wnd->Find("DirEdit")->GetText() == "a"; }, 3000));
        }
        auto question = MakeWnd("AskWnd.xml");
        const HWND asked = question->GetHWND();
        Later(300, [asked] {
            FocusForKeys(asked);
            Xdo("key Escape");
        });
        EXPECT_EQ(question->ShowModal(), static_cast<UINT>(IDCANCEL));
        Pump(150);
        wnd->notes.clear();
        Xdo(c.keys);
        EXPECT_TRUE(PumpUntil([&] { return wnd->notes == c.notes; }, 3000)) << wnd->notes.size();
        EXPECT_EQ(wnd->Find("DirEdit")->GetText(), c.text);
    }
}

namespace {
#ifdef _WIN32
// A 32-bit top-down DIB section of w x h pixels; *bits receives its rows.
HBITMAP TopDownBitmap(HDC dc, int w, int h, void** bits)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}
#endif

// Paints a window's controls into an image (black where nothing is drawn)
// and reads pixels of it.
struct Canvas {
    explicit Canvas(CPaintManagerUI& pm, int w, int h) : width(w)
    {
#ifdef _WIN32
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = TopDownBitmap(dc, w, h, &bits);
        HGDIOBJ old = SelectObject(dc, bitmap);
        pm.Paint(reinterpret_cast<UICanvas*>(dc));  // the canvas is a device context
        GdiFlush();
        pixels.assign(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + w * h);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
#else
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* cr = cairo_create(surface);
        pm.Paint(reinterpret_cast<UICanvas*>(cr));  // the canvas is a cairo context
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
            pixels.insert(pixels.end(), row, row + w);
        }
        cairo_surface_destroy(surface);
#endif
    }
    // 0xRRGGBB.
    uint32_t At(int x, int y) const
    {
        return pixels[y * width + x] & 0xFFFFFF;
    }
    bool Dark(int x, int y) const
    {
        uint32_t p = At(x, y);
        return ((p >> 16) & 0xFF) < 90 && ((p >> 8) & 0xFF) < 90 && (p & 0xFF) < 90;
    }
    int width;
    std::vector<uint32_t> pixels;
};

// Whether the font has a glyph for every character of the text.
bool FontHasGlyphsFor(const UIFont* font, const std::string& text)
{
#ifdef _WIN32
    std::wstring wide = WideFromUtf8(text);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(const_cast<UIFont*>(font)));
    std::vector<WORD> glyphs(wide.size());
    DWORD n = GetGlyphIndicesW(dc, wide.c_str(), static_cast<int>(wide.size()), glyphs.data(),
                               GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, old);
    DeleteDC(dc);
    if (n != wide.size())
        return false;
    for (WORD g : glyphs)
        if (g == 0xFFFF)
            return false;
    return true;
#else
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout,
                                      reinterpret_cast<PangoFontDescription*>(const_cast<UIFont*>(font)));
    pango_layout_set_text(layout, text.c_str(), -1);
    int unknown = pango_layout_get_unknown_glyphs_count(layout);
    g_object_unref(layout);
    g_object_unref(context);
    return unknown == 0;
#endif
}
}  // namespace

TEST(Painting, TextWrapsInsideItsRectangleInACjkFont)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("AskWnd.xml");
    // The layouts' font has glyphs for the program's Chinese texts.
    EXPECT_TRUE(FontHasGlyphsFor(wnd->pm().GetFont(), "关闭下载器后下载和安装将中止，是否确认关闭下载器？"));

    wnd->Find("Tips")->SetText(
        "关闭下载器后下载和安装将中止，是否确认关闭下载器？关闭下载器后下载和安装将中止，"
        "是否确认关闭下载器？");
    Canvas canvas(wnd->pm(), 395, 200);
    // Tips is 43,70 - 352,130 with padding 2,0,2,0: two lines or more inside it.
    int darkFirstLine = 0, darkLower = 0, darkOutside = 0;
    for (int y = 70; y < 130; ++y)
        for (int x = 30; x < 365; ++x) {
            if (!canvas.Dark(x, y))
                continue;
            if (x < 45 || x >= 350)
                ++darkOutside;
            else if (y < 84)
                ++darkFirstLine;
            else
                ++darkLower;
        }
    EXPECT_GT(darkFirstLine, 50);
    EXPECT_GT(darkLower, 50);
    EXPECT_EQ(darkOutside, 0);
}

TEST(Painting, PicturesAndTheProgressFill)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("DownloadWnd.xml");
    UIPicture* bk = wnd->pm().GetImage("00002.bmp");
    ASSERT_NE(bk, nullptr);
    EXPECT_EQ(PictureSize(bk).cx, 465);
    EXPECT_EQ(wnd->pm().GetImage("nothing.bmp"), nullptr);
    auto* bar = wnd->Find<CProgressUI>("Progress");
    bar->SetValue(250);  // clamped to the range
    EXPECT_EQ(bar->GetValue(), 100);
    bar->SetValue(50);
    Canvas canvas(wnd->pm(), 465, 267);
    // The background picture where no control lies.
    EXPECT_TRUE(guitest::Near(canvas.At(5, 200), PicturePixel(bk, 5, 200), 2));
    // The fill covers the left half of the bar (32..432) and nothing more.
    EXPECT_TRUE(guitest::Near(canvas.At(40, 123), 0x48BEEA, 2));
    EXPECT_TRUE(guitest::Near(canvas.At(230, 123), 0x48BEEA, 2));
    EXPECT_FALSE(guitest::Near(canvas.At(234, 123), 0x48BEEA, 30));
    EXPECT_FALSE(guitest::Near(canvas.At(400, 123), 0x48BEEA, 30));
}

TEST(Keys, TabMovesThroughTheControlsAndEnterPressesFocusOrDefault)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("BrowserDirWnd.xml");
    wnd->ShowAndWait();
    FocusForKeys(wnd->GetHWND());
    CPaintManagerUI& pm = wnd->pm();
    auto focusName = [&] { return pm.GetFocus() ? pm.GetFocus()->GetName() : std::string(); };
    auto press = [&](const char* key) {
        Xdo(std::string("key ") + key);
        Pump(80);
    };
    pm.SetFocus(nullptr);
    // Layout order, wrapping; hidden controls are skipped.
    wnd->Find("VersionCk1")->SetVisible(false);
    std::vector<std::string> order;
    for (int i = 0; i < 8; ++i) {
        press("Tab");
        order.push_back(focusName());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"PageHomeBtn", "MinBtn", "CloseBtn", "DirEdit", "BrowDirBtn",
                                               "VersionCk2", "StartBtn", "PageHomeBtn"}));
    press("shift+Tab");
    EXPECT_EQ(focusName(), "StartBtn");

    // Tab into the edit box: typing goes there, Enter is the box's own.
    for (const char* key : {"shift+Tab", "shift+Tab", "shift+Tab"})
        press(key);
    EXPECT_EQ(focusName(), "DirEdit");
    wnd->notes.clear();
    press("a");
    press("Return");
    EXPECT_EQ(wnd->Find("DirEdit")->GetText(), "a");
    EXPECT_EQ(wnd->notes, (std::vector<std::string>{"textchanged:DirEdit", "return:DirEdit"}));

    // A focused button: Enter and Space press it, and typing no longer reaches the box.
    press("Tab");
    EXPECT_EQ(focusName(), "BrowDirBtn");
    wnd->notes.clear();
    press("Return");
    press("space");
    press("b");
    EXPECT_EQ(wnd->notes, (std::vector<std::string>{"click:BrowDirBtn", "click:BrowDirBtn"}));
    EXPECT_EQ(wnd->Find("DirEdit")->GetText(), "a");

    // Nothing focused: Enter presses the default button, if there is a visible one.
    pm.SetFocus(nullptr);
    wnd->notes.clear();
    press("Return");
    EXPECT_TRUE(wnd->notes.empty());
    pm.SetDefaultButton("StartBtn");
    press("Return");
    EXPECT_EQ(wnd->notes, std::vector<std::string>{"click:StartBtn"});
    wnd->Find("StartBtn")->SetVisible(false);
    press("Return");
    EXPECT_EQ(wnd->notes.size(), 1u);
    EXPECT_TRUE(IsWindow(wnd->GetHWND()));  // no key here closed the window
}

TEST(Keys, ArrowsMoveAndSelectWithinTheGroupOfOptionsOnly)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("BrowserDirWnd.xml");
    wnd->ShowAndWait();
    FocusForKeys(wnd->GetHWND());
    CPaintManagerUI& pm = wnd->pm();
    auto focusName = [&] { return pm.GetFocus() ? pm.GetFocus()->GetName() : std::string(); };
    auto press = [&](const char* key) {
        Xdo(std::string("key ") + key);
        Pump(80);
    };
    auto selected = [&](const char* name) { return wnd->Find<COptionUI>(name)->IsSelected(); };
    pm.SetFocus(wnd->Find("VersionCk1"));
    // Down and Right go on, Up and Left go back, wrapping; each selects as a click does.
    struct Step {
        const char* key;
        const char* focus;
    };
    for (const Step& step : {Step{"Down", "VersionCk2"}, Step{"Right", "VersionCk1"},
                             Step{"Up", "VersionCk2"}, Step{"Left", "VersionCk1"}}) {
        SCOPED_TRACE(step.key);
        wnd->notes.clear();
        press(step.key);
        EXPECT_EQ(focusName(), step.focus);
        EXPECT_TRUE(selected(step.focus));
        EXPECT_EQ(wnd->notes, (std::vector<std::string>{std::string("click:") + step.focus,
                                                        std::string("selectchanged:") + step.focus}));
    }
    // A hidden option is passed over.
    wnd->Find("VersionCk2")->SetVisible(false);
    wnd->notes.clear();
    press("Down");
    EXPECT_EQ(focusName(), "VersionCk1");
    EXPECT_FALSE(selected("VersionCk2"));

    // Elsewhere the arrows are left alone: a button keeps the focus, the edit
    // box moves its cursor.
    pm.SetFocus(wnd->Find("StartBtn"));
    press("Down");
    EXPECT_EQ(focusName(), "StartBtn");
    pm.SetFocus(wnd->Find("DirEdit"));
    Pump(80);
    wnd->notes.clear();
    press("a");
    press("b");
    press("Left");
    press("c");
    EXPECT_EQ(focusName(), "DirEdit");
    EXPECT_EQ(wnd->Find("DirEdit")->GetText(), "acb");
}

TEST(Painting, TheFocusedButtonShowsADottedFrame)
{
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("AskWnd.xml");
    const RECT rc = wnd->Find("ConfirmBtn")->GetPos();
    Canvas before(wnd->pm(), 395, 200);
    wnd->pm().SetFocus(wnd->Find("ConfirmBtn"));
    Canvas after(wnd->pm(), 395, 200);
    // Dots along the frame's top row, two pixels inside the button's edge,
    // and nothing changed outside the button.
    int changedOnFrameRow = 0, changedOutside = 0;
    for (int x = rc.left + 4; x < rc.right - 4; ++x)
        changedOnFrameRow += before.At(x, rc.top + 2) != after.At(x, rc.top + 2);
    for (int x = 0; x < 395; ++x)
        changedOutside += before.At(x, rc.top - 1) != after.At(x, rc.top - 1);
    EXPECT_GT(changedOnFrameRow, (rc.right - rc.left - 8) / 3);
    EXPECT_EQ(changedOutside, 0);
}

namespace {
// Pixels of the screen in its own (device) pixels, 0xRRGGBB, row by row.
std::vector<uint32_t> ScreenPixels(int x, int y, int w, int h)
{
    std::vector<uint32_t> out;
#ifdef _WIN32
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = TopDownBitmap(memory, w, h, &bits);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, x, y, SRCCOPY);
    GdiFlush();
    for (int i = 0; i < w * h; ++i)
        out.push_back(static_cast<const uint32_t*>(bits)[i] & 0xFFFFFF);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
#else
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XSync(display, 0);
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!image)
        return out;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            out.push_back(static_cast<uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFF);
    XDestroyImage(image);
#endif
    return out;
}
}  // namespace

// On a display scaled by 2 the pictures come from the skin's 2x set, one of
// their pixels on each pixel of the screen: the screen shows the 2x picture,
// not the 1x one enlarged. Linux: GDK_SCALE=2, set here before GTK starts in
// this test's process. Windows: a Wine prefix whose LogPixels is 192 (the
// case runs there through wine-drives.sh --log-pixels 192; elsewhere it is
// skipped).
TEST(Scale, AtTwiceTheResolutionThePicturesAreTheSharpOnes)
{
#ifndef _WIN32
    setenv("GDK_SCALE", "2", 1);
#endif
    REQUIRE_DISPLAY();
    UseSkin();
    auto wnd = MakeWnd("DownloadWnd.xml");
    wnd->ShowAndWait();
    if (wnd->pm().GetPictureScale() != 2)
        GTEST_SKIP() << "the display is not scaled by 2 (GTK started earlier in this process, or Windows "
                        "runs at a LogPixels below 144)";
    RECT rc;
    GetWindowRect(wnd->GetHWND(), &rc);
#ifdef _WIN32
    // The window takes the layout's size in the monitor's pixels.
    EXPECT_EQ(rc.right - rc.left, 930);
    EXPECT_EQ(rc.bottom - rc.top, 534);
    const int originX = rc.left, originY = rc.top;
#else
    // GTK keeps window coordinates in layout pixels and scales the screen.
    EXPECT_EQ(rc.right - rc.left, 465);
    const int originX = rc.left * 2, originY = rc.top * 2;
#endif
    UIPicture* sharp = wnd->pm().GetImage("00002.bmp");
    ASSERT_NE(sharp, nullptr);
    EXPECT_EQ(PictureSize(sharp).cx, 930);
    std::string bytes;
    ASSERT_TRUE(CPaintManagerUI::LoadResource("00002.bmp", &bytes));
    UIPicture* plain = DecodePicture(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    ASSERT_NE(plain, nullptr);

    // The banner's title, between the home page button and the window
    // buttons: fine lettering, where the two pictures differ most.
    const int x0 = 2 * 160, y0 = 2 * 10, w = 2 * 180, h = 2 * 20;
    const std::vector<uint32_t> shown = ScreenPixels(originX + x0, originY + y0, w, h);
    ASSERT_EQ(shown.size(), static_cast<size_t>(w * h));
    int likeSharp = 0, likeEnlarged = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t pixel = shown[static_cast<size_t>(y * w + x)];
            likeSharp += Near(pixel, PicturePixel(sharp, x0 + x, y0 + y), 6);
            likeEnlarged += Near(pixel, PicturePixel(plain, (x0 + x) / 2, (y0 + y) / 2), 6);
        }
    const int all = w * h;
    EXPECT_GE(likeSharp, all * 99 / 100) << likeSharp << " of " << all;
    EXPECT_LE(likeEnlarged, all * 85 / 100) << likeEnlarged << " of " << all;
    ReleasePicture(plain);

    // An English player's captioned picture is sharp too: its own 2x one, not
    // the Chinese 2x one nor its 1x one enlarged.
    CPaintManagerUI::SetResourceLanguageFolder("en");
    UIPicture* english = wnd->pm().GetImage("00011.bmp");
    CPaintManagerUI::SetResourceLanguageFolder("");
    UIPicture* chinese = wnd->pm().GetImage("00011.bmp");
    ASSERT_NE(english, nullptr);
    ASSERT_NE(chinese, nullptr);
    EXPECT_EQ(PictureSize(english).cx, 312);
    int differ = 0;
    for (int y = 0; y < 98; ++y)
        for (int x = 0; x < 312; ++x)
            differ += PicturePixel(english, x, y) != PicturePixel(chinese, x, y);
    EXPECT_GT(differ, 500);
}
