// The window base, the question window, the tray and the log, in-process
// with real windows (on Windows under Wine, driven through xdotool as well).

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <functional>
#include <sstream>

#include "TempDir.h"
#ifdef _WIN32
#include <objidl.h>
#include <gdiplus.h>
#include <shlwapi.h>
#else
#include "DesktopSession.h"
#endif
#include "GuiTestSupport.h"
#include "BaseWnd.h"
#include "BrowserDirWnd.h"
#include "DeploymentSettings.h"
#include "DownloadEngine.h"
#include "DownloadWnd.h"
#include "Resources.h"
#include "Shell.h"
#include "ShellSystem.h"
#include "Stages.h"

using namespace guitest;

namespace {

// Screen point of a control of the question window shown last.
std::string AskPoint(const char* name)
{
    RECT wr;
    GetWindowRect(g_hAskWnd, &wr);
    // Positions from the question layout.
    struct {
        const char* name;
        int x, y;
    } const points[] = {
        {"ConfirmBtn", 129, 158}, {"CancelBtn", 277, 158}, {"CloseBtn", 203, 158}, {"CloseBtn2", 381, 16}};
    for (const auto& p : points)
        if (!std::strcmp(p.name, name))
            return std::to_string(wr.left + p.x) + " " + std::to_string(wr.top + p.y);
    return "0 0";
}

// Presses a button of the question window as soon as it is on the screen.
void AnswerWith(const char* button)
{
    std::string name = button;
    Later(50, [name] {
        PumpUntil([] { return IsWindow(g_hAskWnd) && WindowMapped(g_hAskWnd); });
        Pump(150);
        if (name == "Escape" || name == "Return")
            Xdo("key " + name);
        else
            Xdo("mousemove " + AskPoint(name.c_str()) + " click 1");
    });
}

class TestStage : public CBaseWnd
{
public:
    void OnNotify(TNotifyUI& msg) override
    {
        seen.push_back(msg.sType + ":" + (msg.pSender ? msg.pSender->GetName() : ""));
    }
    std::vector<std::string> seen;
    CPaintManagerUI& pm() { return m_PaintManager; }

protected:
    const char* GetWindowClassName() const override { return "TestStage"; }
    CDuiString GetSkinFile() override { return "BrowserDirWnd.xml"; }
};

TNotifyUI Note(const char* type, CControlUI* sender)
{
    TNotifyUI msg;
    msg.sType = type;
    msg.pSender = sender;
    return msg;
}

// The shell window over the outline picture compiled into the test, decoded
// as the program decodes it.
HWND CreateShellFromOutline()
{
    ResourceBlock png{nullptr, 0};
    if (!FindResourceBlock(IDR_OUTLINE_PNG, RES_TYPE_PNG, &png))
        return nullptr;
#ifdef _WIN32
    Gdiplus::GdiplusStartupInput startup;
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartup(&token, &startup, nullptr);
    IStream* stream = SHCreateMemStream(png.data, static_cast<UINT>(png.size));
    Gdiplus::Bitmap* bitmap = stream ? new Gdiplus::Bitmap(stream, TRUE) : nullptr;
    HWND shell = CreateShellWindow(bitmap);
    delete bitmap;
    if (stream)
        stream->Release();
    Gdiplus::GdiplusShutdown(token);
#else
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, png.data, png.size, nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    HWND shell = CreateShellWindow(gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
#endif
    return shell;
}

// Whether the player can see the window: shown and on the screen. (Windows
// leaves the owned windows of a minimised owner shown, where the owner's move
// to its minimised place took them: far off the screen.)
bool OnScreen(HWND hWnd)
{
    RECT rc;
    return IsWindowVisible(hWnd) && GetWindowRect(hWnd, &rc) && rc.right > 0 && rc.bottom > 0 &&
           rc.left < GetSystemMetrics(SM_CXSCREEN) && rc.top < GetSystemMetrics(SM_CYSCREEN);
}

}  // namespace

TEST(AskUser, TheButtonsOfBothFormsGiveTheirAnswers)
{
    REQUIRE_DISPLAY();
    UseSkin();
    struct Case {
        bool question;
        const char* button;
        bool expected;
    } const cases[] = {
        {true, "ConfirmBtn", true}, {true, "CancelBtn", false}, {true, "CloseBtn2", false},
        {true, "Escape", false},    {false, "CloseBtn", false}, {false, "CloseBtn2", false},
        {false, "Escape", false},   {true, "Return", true},     {false, "Return", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.question ? "question " : "notice ") + c.button);
        AnswerWith(c.button);
        EXPECT_EQ(AskUser("请输入下载路径。", c.question), c.expected);
        EXPECT_FALSE(IsWindow(g_hAskWnd));
    }
}

TEST(AskUser, TheFormDecidesWhichButtonsShow)
{
    REQUIRE_DISPLAY();
    UseSkin();
    for (int form = 0; form < 3; ++form) {
        CAskWnd wnd;
        ASSERT_NE(wnd.Create(nullptr, WindowTitle(), 0, 0), nullptr);
        const char* text = form == 2 ? nullptr : "磁盘空间不足。";
        SetupAskWnd(&wnd, text, form == 0);
        CPaintManagerUI& pm = wnd.PaintManager();
        bool question = form == 0, loaded = form == 2;
        EXPECT_EQ(pm.FindControl("ConfirmBtn")->IsVisible(), question || loaded);
        EXPECT_EQ(pm.FindControl("CancelBtn")->IsVisible(), question || loaded);
        EXPECT_EQ(pm.FindControl("CloseBtn")->IsVisible(), !question || loaded);
        EXPECT_TRUE(pm.FindControl("CloseBtn2")->IsVisible());
        EXPECT_EQ(pm.FindControl("Tips")->GetText(), text ? text : "");
    }
    SetupAskWnd(nullptr, "x", true);  // nothing to prepare
}

TEST(AskUser, ANewQuestionAnswersTheOpenOneNotConfirmed)
{
    REQUIRE_DISPLAY();
    UseSkin();
    bool second = false;
    HWND first = nullptr;
    Later(100, [&] {
        first = g_hAskWnd;
        AnswerWith("ConfirmBtn");
        second = AskUser("second", true);
    });
    EXPECT_FALSE(AskUser("first", true));
    EXPECT_TRUE(second);
    EXPECT_FALSE(IsWindow(first));
}

TEST(AskUser, DismissAskEndsTheOpenQuestion)
{
    REQUIRE_DISPLAY();
    UseSkin();
    Later(200, [] { DismissAsk(); });
    EXPECT_FALSE(AskUser("关闭下载器后下载和安装将中止，是否确认关闭下载器？", true));
    DismissAsk();  // nothing open: nothing happens
}

TEST(BaseWnd, CloseRequestsAskAndOnlyConfirmationQuits)
{
    REQUIRE_DISPLAY();
    UseSkin();
    TestStage stage;
    ASSERT_NE(stage.Create(nullptr, WindowTitle(), 0, 0), nullptr);
    stage.ShowWindow(true, true);
    // A close request (Alt+F4, the window manager) asks and, cancelled, changes nothing.
    AnswerWith("CancelBtn");
    stage.SendMessage(WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(stage.GetHWND()));
    EXPECT_TRUE(IsWindowVisible(stage.GetHWND()));
    // The close button, confirmed: the program's loop ends.
    AnswerWith("ConfirmBtn");
    TNotifyUI msg = Note("click", stage.pm().FindControl("CloseBtn"));
    stage.Notify(msg);
    EXPECT_TRUE(MessageLoopQuitWithin(10000));
    EXPECT_TRUE(stage.seen.empty());
}

TEST(BaseWnd, EverythingButTheTopBarButtonsReachesTheStage)
{
    REQUIRE_DISPLAY();
    UseSkin();
    TestStage stage;
    ASSERT_NE(stage.Create(nullptr, WindowTitle(), 0, 0), nullptr);
    CPaintManagerUI& pm = stage.pm();
    std::vector<TNotifyUI> notes = {
        Note("click", pm.FindControl("StartBtn")), Note("selectchanged", pm.FindControl("VersionCk1")),
        Note("textchanged", pm.FindControl("CloseBtn")), Note("return", pm.FindControl("DirEdit"))};
    for (TNotifyUI& n : notes)
        stage.Notify(n);
    EXPECT_EQ(stage.seen, (std::vector<std::string>{"click:StartBtn", "selectchanged:VersionCk1",
                                                    "textchanged:CloseBtn", "return:DirEdit"}));
    BOOL handled = FALSE;
    EXPECT_EQ(stage.OnNcHitTest(WM_NCHITTEST, 0, 0, handled), HTCLIENT);
    EXPECT_TRUE(handled);

    stage.SetControlText("Desc", "新的说明");
    EXPECT_EQ(pm.FindControl("Desc")->GetText(), "新的说明");
    stage.SetControlVisible("StartBtn", false);
    EXPECT_FALSE(pm.FindControl("StartBtn")->IsVisible());
    stage.SetControlText("NoSuchControl", "x");
    stage.SetControlText(nullptr, "x");
    stage.SetControlText("Desc", nullptr);
    EXPECT_EQ(pm.FindControl("Desc")->GetText(), "新的说明");
    stage.SetControlVisible(nullptr, true);
}

// Windows opens the address itself (ShellExecuteA), and under Wine hands it to
// the Linux desktop: nothing of the test's own can stand in for the browser.
#ifndef _WIN32
TEST(BaseWnd, TheHomePageButtonOpensTheHomePageInTheBrowser)
{
    REQUIRE_DISPLAY();
    UseSkin();
    // A stand-in for the desktop's opener records what it was asked to open.
    TempDir dir;
    std::string record = dir / "opened.txt";
    {
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record << ".part' && mv '" << record << ".part' '"
               << record << "'\n";
    }
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    std::string path = dir.path().string() + ":" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    SetHomePageUrl("http://127.0.0.1:9/home?a=1&b=2");
    TestStage stage;
    ASSERT_NE(stage.Create(nullptr, WindowTitle(), 0, 0), nullptr);
    TNotifyUI msg = Note("click", stage.pm().FindControl("PageHomeBtn"));
    stage.Notify(msg);
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(record); }));
    std::ifstream in(record);
    std::string opened((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(opened, "http://127.0.0.1:9/home?a=1&b=2");
    EXPECT_TRUE(stage.seen.empty());
}
#endif

TEST(Tray, MinimisingHidesTheGroupAndTheIconRestoresIt)
{
    REQUIRE_DISPLAY();
    UseSkin();
#ifndef _WIN32
    // A panel hosting StatusNotifierItems, on a bus of the test's own. The
    // process keeps its bus connection when that bus ends with the test.
    // (Wine's own notification area takes the icon on Windows.)
    session::SessionBus bus;
    ASSERT_TRUE(bus.Ready());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    auto host = std::make_unique<session::NotifierHost>(bus);
    ASSERT_TRUE(host->Ready());
#endif
    g_hShellWnd = CreateShellFromOutline();
    ASSERT_NE(g_hShellWnd, nullptr);
    ShowWindow(g_hShellWnd, SW_SHOWNORMAL);
    // The download stage as the program has it: owned by the shell window and
    // moved along with it.
    auto* stage = new CDownloadWnd;
    SetStageWindow(Stage::Download, stage);
    ASSERT_NE(stage->Create(g_hShellWnd, WindowTitle(), 0, 0), nullptr);
    HWND stageWnd = stage->GetHWND();
    PlaceStageWindow(g_hShellWnd, stageWnd);
    RECT shellRc, stageRc;
    GetWindowRect(g_hShellWnd, &shellRc);
    GetWindowRect(stageWnd, &stageRc);
    EXPECT_EQ(stageRc.left, shellRc.left + 78);
    EXPECT_EQ(stageRc.top, shellRc.top + 78);
    stage->ShowWindow(true, true);
    Pump(100);

    // From a stage other than the directory stage.
    CButtonUI minBtn;
    minBtn.SetName("MinBtn");
    TNotifyUI minimise = Note("click", &minBtn);
    static_cast<CBaseWnd*>(stage)->Notify(minimise);
    EXPECT_EQ(g_bTrayIcon, 1);
    EXPECT_TRUE(IsTrayIconShown());
#ifndef _WIN32
    EXPECT_TRUE(PumpUntil([&] { return host->Items().size() == 1; }));
#endif
    EXPECT_FALSE(OnScreen(g_hShellWnd));
    EXPECT_FALSE(OnScreen(stageWnd));
    EXPECT_STREQ(GetTrayIconTooltip(), "点击打开下载器");
    EXPECT_EQ(g_nidTray.uCallbackMessage, static_cast<UINT>(WM_TRAYICON));
    EXPECT_EQ(g_nidTray.hWnd, g_hShellWnd);
#ifdef _WIN32
    // The record's first version, with the program's icon group 101.
    EXPECT_EQ(g_nidTray.cbSize, static_cast<DWORD>(NOTIFYICONDATAA_V1_SIZE));
    EXPECT_NE(g_nidTray.hIcon, nullptr);
#endif

    // From the directory stage (the object, never created here), while in the tray.
    auto* directory = new CBrowserDirWnd;
    SetStageWindow(Stage::Directory, directory);
    static_cast<CBaseWnd*>(directory)->Notify(minimise);
    EXPECT_STREQ(GetTrayIconTooltip(), "点击开始下载");
    SetStageWindow(Stage::Directory, nullptr);
    delete directory;

    // The tip keeps at most 63 bytes.
    std::string longTip(100, 'x');
    SetTrayTip(longTip.c_str());
    EXPECT_EQ(std::string(g_nidTray.szTip), std::string(63, 'x'));
    EXPECT_EQ(std::string(GetTrayIconTooltip()), std::string(63, 'x'));
    SetTrayTip(nullptr);
    EXPECT_EQ(std::string(g_nidTray.szTip), std::string(63, 'x'));

    // A stage hand-over while in the tray stays in the tray.
    stage->ShowWindow(false, false);
    stage->ShowWindow(true, true);
    EXPECT_FALSE(OnScreen(stageWnd));

    // Only a left-button press on the icon restores.
    SendMessage(g_hShellWnd, WM_TRAYICON, 0, WM_RBUTTONDOWN);
    EXPECT_EQ(g_bTrayIcon, 1);
    SendMessage(g_hShellWnd, WM_TRAYICON, 0, WM_LBUTTONDOWN);
    EXPECT_EQ(g_bTrayIcon, 0);
    EXPECT_FALSE(IsTrayIconShown());
    EXPECT_TRUE(OnScreen(g_hShellWnd));
    EXPECT_TRUE(OnScreen(stageWnd));
    RestoreFromTray();  // not in the tray: nothing
    EXPECT_TRUE(OnScreen(g_hShellWnd));

#ifndef _WIN32
    // No notification area and no window manager to keep a minimised window:
    // the group stays where it is rather than vanish for good. (Windows always
    // has its notification area.)
    host.reset();
    static_cast<CBaseWnd*>(stage)->Notify(minimise);
    EXPECT_EQ(g_bTrayIcon, 0);
    EXPECT_FALSE(IsTrayIconShown());
    EXPECT_TRUE(OnScreen(g_hShellWnd));
    EXPECT_TRUE(OnScreen(stageWnd));
#endif

    DestroyWindow(g_hShellWnd);
    g_hShellWnd = nullptr;
    EXPECT_FALSE(IsWindow(stageWnd));  // owned windows go with their owner
    SetStageWindow(Stage::Download, nullptr);
    delete stage;
#ifndef _WIN32
    g_object_unref(connection);
#endif
}

// The download's states on the shell window's taskbar button. The taskbar
// announces the button with its registered message, as Windows' shell does;
// on Linux only the shared state moves (the tray tip carries the progress).
TEST(Taskbar, TheDownloadsStatesReachTheShellsButton)
{
    REQUIRE_DISPLAY();
    UseSkin();
    g_hShellWnd = CreateShellFromOutline();
    ASSERT_NE(g_hShellWnd, nullptr);
    ShowWindow(g_hShellWnd, SW_SHOWNORMAL);
    auto* stage = new CDownloadWnd;
    SetStageWindow(Stage::Download, stage);
    ASSERT_NE(stage->Create(g_hShellWnd, WindowTitle(), 0, 0), nullptr);
    stage->ShowWindow(true, true);
#ifdef _WIN32
    const UINT buttonCreated = RegisterWindowMessageA("TaskbarButtonCreated");
#endif
    size_t seenCalls = 0;
    // The calls made on the taskbar since the last look.
    auto newCalls = [&seenCalls] {
        std::vector<std::string> all = TaskbarCalls();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seenCalls), all.end());
        seenCalls = all.size();
        return fresh;
    };
    auto shownIs = [](TaskbarState state, uint64_t done, uint64_t total) {
        const TaskbarProgress shown = TaskbarProgressShown();
        return shown.state == state && shown.done == done && shown.total == total;
    };
    auto report = [](int32_t status, uint64_t left, int64_t total) {
        DownloadProgress progress;
        progress.status = status;
        progress.leftSize = left;
        progress.totalSize = total;
        progress.speed = 1024;
        CDownloadWnd::OnDownloadProgress(&progress);
    };
    using Calls = std::vector<std::string>;

#ifdef _WIN32
    // Without COM the taskbar's object cannot be made: the button shows
    // nothing and the windows work on.
    // (COM may run on this thread already, started by one of the system's
    // services the windows use: it is ended for the time being.)
    APTTYPE apartment;
    APTTYPEQUALIFIER qualifier;
    int comStarts = 0;
    while (comStarts < 8 && CoGetApartmentType(&apartment, &qualifier) == S_OK) {
        CoUninitialize();
        ++comStarts;
    }
    ASSERT_EQ(CoGetApartmentType(&apartment, &qualifier), CO_E_NOTINITIALIZED);
    SendMessage(g_hShellWnd, buttonCreated, 0, 0);
    EXPECT_EQ(newCalls(), Calls{"CoCreateInstance 800401f0"});
    // With COM, as the program has it.
    for (int i = 0; i < std::max(comStarts, 1); ++i)
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
#endif

    // Nothing listens on port 9: the download fails at once.
    TempDir dir;
    stage->PrepareDownload("pkg", (dir / "").c_str(), "http://127.0.0.1:9/pkg.zip", "");
    ASSERT_TRUE(PumpUntil([&] { return shownIs(TaskbarState::Error, 0, 0); }));
    ASSERT_TRUE(PumpUntil([] { return GetRegisteredTaskCount() == 0; }));
#ifdef _WIN32
    // No button announced since: nothing more was asked of the taskbar. Once
    // it is, the button gets what the window shows.
    EXPECT_EQ(newCalls(), Calls{});
    SendMessage(g_hShellWnd, buttonCreated, 0, 0);
    EXPECT_EQ(newCalls(),
              (Calls{"CoCreateInstance 00000000", "HrInit 00000000", "SetProgressState ERROR 00000000"}));
#endif
    report(Downloading, 7500, 10000);
    ASSERT_TRUE(PumpUntil([&] { return shownIs(TaskbarState::Normal, 2500, 10000); }));
#ifdef _WIN32
    EXPECT_EQ(newCalls(),
              (Calls{"SetProgressState NORMAL 00000000", "SetProgressValue 2500/10000 00000000"}));
#endif

    struct Step {
        int32_t status;
        uint64_t left;
        int64_t total;
        TaskbarState state;
        uint64_t done, shownTotal;
        Calls calls;
    } const steps[] = {
        {Downloading,
         400,
         10000,
         TaskbarState::Normal,
         9600,
         10000,
         {"SetProgressValue 9600/10000 00000000"}},
        {Stopped, 400, 10000, TaskbarState::Paused, 9600, 10000, {"SetProgressState PAUSED 00000000"}},
        {Downloading,
         300,
         10000,
         TaskbarState::Normal,
         9700,
         10000,
         {"SetProgressState NORMAL 00000000", "SetProgressValue 9700/10000 00000000"}},
        {Failed, 300, 10000, TaskbarState::Error, 9700, 10000, {"SetProgressState ERROR 00000000"}},
        {Downloading,
         0,
         10000,
         TaskbarState::Normal,
         10000,
         10000,
         {"SetProgressState NORMAL 00000000", "SetProgressValue 10000/10000 00000000"}},
        {Completed, 0, 10000, TaskbarState::None, 0, 0, {"SetProgressState NOPROGRESS 00000000"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.calls.front());
        report(step.status, step.left, step.total);
        ASSERT_TRUE(PumpUntil([&] { return shownIs(step.state, step.done, step.shownTotal); }));
#ifdef _WIN32
        EXPECT_EQ(newCalls(), step.calls);
#endif
        if (step.status == Stopped) {
            // The same report again asks nothing more of the taskbar; a
            // button made anew (the group back from the tray) shows the
            // paused bar at once.
            report(Stopped, 400, 10000);
            Pump(50);
#ifdef _WIN32
            EXPECT_EQ(newCalls(), Calls{});
            SendMessage(g_hShellWnd, buttonCreated, 0, 0);
            EXPECT_EQ(newCalls(),
                      (Calls{"SetProgressValue 9600/10000 00000000", "SetProgressState PAUSED 00000000"}));
#endif
        }
    }
#ifndef _WIN32
    EXPECT_EQ(newCalls(), Calls{});  // no taskbar button to call
#endif

    DestroyWindow(g_hShellWnd);
    g_hShellWnd = nullptr;
    SetStageWindow(Stage::Download, nullptr);
    delete stage;
}

TEST(Shell, OnlyTheOutlinesVisiblePixelsTakeTheMouse)
{
    REQUIRE_DISPLAY();
    g_hShellWnd = CreateShellFromOutline();
    ASSERT_NE(g_hShellWnd, nullptr);
    ShowWindow(g_hShellWnd, SW_SHOWNORMAL);
    Pump(300);
    RECT start;
    GetWindowRect(g_hShellWnd, &start);
    EXPECT_EQ(start.right - start.left, 640);
    EXPECT_EQ(start.bottom - start.top, 401);
    // Presses at a point of the window, moves twice and releases: the first
    // move takes the anchor, the second one is the distance.
    auto drag = [&](int x, int y) {
        RECT rc;
        GetWindowRect(g_hShellWnd, &rc);
        auto at = [&](int dx, int dy) {
            return std::to_string(rc.left + x + dx) + " " + std::to_string(rc.top + y + dy);
        };
        Xdo("mousemove " + at(0, 0) + " mousedown 1");
        Pump(150);
        Xdo("mousemove " + at(10, 10));
        Pump(150);
        Xdo("mousemove " + at(50, 40));
        Pump(150);
        Xdo("mouseup 1");
        Pump(300);
    };
    RECT rc;
    // A fully transparent corner of the outline is not part of the window.
    drag(2, 2);
    GetWindowRect(g_hShellWnd, &rc);
    EXPECT_EQ(rc.left, start.left);
    EXPECT_EQ(rc.top, start.top);
    // The opaque scroll is: the window moves once, by the distance.
    drag(100, 100);
    GetWindowRect(g_hShellWnd, &rc);
    EXPECT_EQ(rc.left, start.left + 40);
    EXPECT_EQ(rc.top, start.top + 30);
    EXPECT_TRUE(IsShellDragFirstMove());
    EXPECT_FALSE(IsShellDragging());
    DestroyWindow(g_hShellWnd);
    g_hShellWnd = nullptr;
}

TEST(WriteLog, AppendsDatedLinesWithCrLf)
{
    TempDir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().string().c_str()), 0);
    WriteLog("装载不规则背景图片失败");
    WriteLog("%s %d", "second", 2);
    std::string huge(20000, 'a');
    WriteLog("%s", huge.c_str());
    std::ifstream in("InstallOrvaneLog.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    ASSERT_EQ(chdir(old), 0);
    std::string text = ss.str();
    // Lines: "MM/DD/YY HH:MM:SS", a tab, the message, CR LF.
    std::vector<std::string> messages;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        std::string lineText = text.substr(pos, end - pos);
        ASSERT_GE(lineText.size(), 18u);
        for (size_t i : {2u, 5u})
            EXPECT_EQ(lineText[i], '/');
        for (size_t i : {11u, 14u})
            EXPECT_EQ(lineText[i], ':');
        EXPECT_EQ(lineText[8], ' ');
        EXPECT_EQ(lineText[17], '\t');
        for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 9u, 10u, 12u, 13u, 15u, 16u})
            EXPECT_TRUE(isdigit(static_cast<unsigned char>(lineText[i])));
        messages.push_back(lineText.substr(18));
        pos = end + 2;
    }
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "装载不规则背景图片失败");
    EXPECT_EQ(messages[1], "second 2");
    EXPECT_EQ(messages[2], std::string(10239, 'a'));
    EXPECT_EQ(text.size(), 3 * 18 + messages[0].size() + 8 + 10239 + 3 * 2);
}
