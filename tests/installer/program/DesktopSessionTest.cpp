// The installer on the desktops players use: a Wayland session (XWayland),
// panels with and without a notification area, a window manager's close, a
// second start. Each desktop piece is a process of the test's own.
//
// With ORVANE_SCREENSHOT_DIR set, the tests also save the screenshots README
// shows there.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "DesktopSession.h"
#include "GuiTestSupport.h"
#include "ProgramDriver.h"
#include "SingleInstance.h"

using driver::Capture;
using driver::ClickAt;
using driver::FindWindowOfSize;
using driver::Program;
using driver::VisibleWindows;
using driver::WaitFor;
using driver::Win;
using driver::Xdo;

namespace {

struct Group {
    Win shell, stage;
};

bool StartedGroup(Group* g)
{
    return WaitFor(
        [&] { return FindWindowOfSize(640, 401, &g->shell) && FindWindowOfSize(465, 267, &g->stage); });
}

// The directory window's top-bar buttons.
void PressMinimise(const Group& g)
{
    ClickAt(g.stage, 404, 20);
}

// Saves the screen (or the area of the program) when screenshots are asked for.
void Screenshot(const std::string& name)
{
    const char* dir = std::getenv("ORVANE_SCREENSHOT_DIR");
    if (!dir || !*dir)
        return;
    int rc = system(
        ("import -window root -resize 50% '" + std::string(dir) + "/" + name + "' 2>/dev/null").c_str());
    (void)rc;
}

class DesktopSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!guitest::HaveDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset)";
        guitest::SetRootColor(0x3A6EA5);
        Xdo("mousemove 5 5");
    }
};

}  // namespace

// A Wayland session: the program picks XWayland even when GTK is told to use
// Wayland, and without an X server it says so and ends.
TEST_F(DesktopSessionTest, UnderWaylandTheWindowsAreX11WindowsOnXWayland)
{
    if (!session::Installed("weston") || !session::Installed("Xwayland"))
        GTEST_SKIP() << "weston or Xwayland is not installed";
    TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    bool shots = std::getenv("ORVANE_SCREENSHOT_DIR") != nullptr;
    std::vector<std::string> argv = {"weston",
                                     "--backend=headless-backend.so",
                                     "--use-pixman",
                                     "--xwayland",
                                     "--socket=orvane-wl",
                                     "--width=1024",
                                     "--height=768",
                                     "--idle-time=0",
                                     "--log=" + runtime / "weston.log"};
    if (shots)
        argv.push_back("--debug");  // the screenshooter
    driver::Child weston(
        argv, {{"XDG_RUNTIME_DIR", runtime.path().string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    std::string display;
    ASSERT_TRUE(WaitFor([&] {
        std::ifstream log(runtime / "weston.log");
        std::stringstream text;
        text << log.rdbuf();
        std::smatch m;
        std::string s = text.str();
        if (!std::regex_search(s, m, std::regex("xserver listening on display (:[0-9]+)")))
            return false;
        display = m[1];
        return true;
    }));

    std::map<std::string, std::string> wayland = {{"WAYLAND_DISPLAY", "orvane-wl"},
                                                  {"XDG_RUNTIME_DIR", runtime.path().string()},
                                                  {"XDG_SESSION_TYPE", "wayland"}};
    {
        auto env = wayland;
        env["DISPLAY"] = display;
        env["GDK_BACKEND"] = "wayland";  // as a Wayland desktop may set it
        Program program(ORVANE_INSTALLER, env);
        // The group's windows exist on the XWayland server (weston's own window
        // manager places them as it likes, so only their sizes are checked).
        auto xwaylandWindows = [&] {
            return Capture("DISPLAY=" + display +
                           " sh -c 'for w in $(xdotool search --onlyvisible --name Orvane); do "
                           "xdotool getwindowgeometry $w; done' 2>/dev/null");
        };
        EXPECT_TRUE(WaitFor(
            [&] {
                std::string geometry = xwaylandWindows();
                return geometry.find("640x401") != std::string::npos &&
                       geometry.find("465x267") != std::string::npos;
            },
            30000))
            << xwaylandWindows() << program.Output();
        EXPECT_TRUE(program.Running());
        if (shots) {
            usleep(500 * 1000);
            std::string dir = std::getenv("ORVANE_SCREENSHOT_DIR");
            int rc = system(("cd '" + dir + "' && rm -f wayland-screenshot-*.png && XDG_RUNTIME_DIR='" +
                             runtime.path().string() +
                             "' WAYLAND_DISPLAY=orvane-wl timeout 10 weston-screenshooter && "
                             "convert wayland-screenshot-*.png -resize 50% wayland-xwayland.png && rm -f "
                             "wayland-screenshot-*.png")
                                .c_str());
            (void)rc;
        }
    }
    {
        // No X server in the session: a plain reason and a non-zero exit, no window.
        auto env = wayland;
        env["DISPLAY"] = "";
        Program program(ORVANE_INSTALLER, env);
        EXPECT_EQ(program.WaitExit(10000), 1);
        std::string out = program.Output();
        EXPECT_NE(out.find("no X server to connect to (DISPLAY is not set)"), std::string::npos) << out;
        EXPECT_NE(out.find("XWayland"), std::string::npos) << out;
    }
    {
        auto env = wayland;
        env["DISPLAY"] = ":93517";  // nothing listens there
        Program program(ORVANE_INSTALLER, env);
        EXPECT_EQ(program.WaitExit(10000), 1);
        EXPECT_NE(program.Output().find("cannot connect to the X server on DISPLAY=:93517"),
                  std::string::npos)
            << program.Output();
    }
}

// Without any X server the reason also reaches the desktop as a notification
// over the session bus, which needs no display; without a notification
// service the program ends all the same.
TEST(NoXServer, TheReasonAlsoGoesToADesktopNotification)
{
    session::SessionBus bus;
    ASSERT_TRUE(bus.Ready());
    TempDir records;
    const std::string record = records / "notifications.txt";
    std::map<std::string, std::string> env = {{"DISPLAY", ""},
                                              {"WAYLAND_DISPLAY", "orvane-no-such-wayland"},
                                              {"XDG_SESSION_TYPE", "wayland"},
                                              {"DBUS_SESSION_BUS_ADDRESS", bus.Address()}};
    {
        Program program(ORVANE_INSTALLER, env);
        EXPECT_EQ(program.WaitExit(15000), 1);  // no service yet: no wait for one
        EXPECT_NE(program.Output().find("no X server to connect to"), std::string::npos) << program.Output();
    }
    driver::Child recorder({"/usr/bin/python3", ORVANE_TEST_SOURCE_DIR "/notification_recorder.py", record},
                           {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
    ASSERT_TRUE(WaitFor([&] { return std::ifstream(record).good(); }, 10000));
    {
        Program program(ORVANE_INSTALLER, env);
        EXPECT_EQ(program.WaitExit(15000), 1);
    }
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "[\"Orvane下载器\", \"Orvane下载器无法启动\", "
              "\"找不到可以连接的X服务器（没有设置DISPLAY）。当前的Wayland桌面没有提供X服务器，"
              "下载器需要通过XWayland运行：请安装并启用XWayland，然后重新启动下载器。\"]\n");
}

// A panel that hosts StatusNotifierItems: minimising puts the game's item
// there, and its menu entry brings the group back where it was.
TEST_F(DesktopSessionTest, WithANotificationHostMinimiseGoesToTheItemAndItsMenuRestores)
{
    session::SessionBus bus;
    ASSERT_TRUE(bus.Ready());
    session::NotifierHost host(bus);
    ASSERT_TRUE(host.Ready());
    Program program(ORVANE_INSTALLER, {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
    Group g;
    ASSERT_TRUE(StartedGroup(&g)) << program.Output();
    usleep(300 * 1000);

    PressMinimise(g);
    ASSERT_TRUE(WaitFor([&] { return VisibleWindows().empty() && !host.Items().empty(); }))
        << program.Output();
    auto item = host.Items().back();
    EXPECT_NE(host.ItemProperty(item, "Title").find("点击开始下载"), std::string::npos)
        << host.ItemProperty(item, "Title");
    EXPECT_NE(host.ItemProperty(item, "Status").find("Active"), std::string::npos);
    EXPECT_NE(host.ItemProperty(item, "IconName").find("orvane-installer"), std::string::npos);

    std::string label;
    std::string reply = host.ClickFirstMenuEntry(item, &label);
    EXPECT_EQ(label, "点击开始下载") << reply;
    Group back;
    ASSERT_TRUE(StartedGroup(&back)) << reply;
    EXPECT_EQ(back.shell.x, g.shell.x);
    EXPECT_EQ(back.stage.x, back.shell.x + 78);
    EXPECT_EQ(back.stage.y, back.shell.y + 78);
    // The item leaves the panel.
    EXPECT_TRUE(
        WaitFor([&] { return host.ItemProperty(item, "Status").find("Active") == std::string::npos; }));
    EXPECT_TRUE(program.Running());
}

// No notification area (GNOME, most Wayland sessions): the group goes to the
// taskbar, and the taskbar button brings it back, every time.
TEST_F(DesktopSessionTest, WithoutANotificationAreaMinimiseGoesToTheTaskbar)
{
    if (!session::Installed("openbox") || !session::Installed("tint2"))
        GTEST_SKIP() << "openbox or tint2 missing";
    session::SessionBus bus;  // a bus without any watcher
    ASSERT_TRUE(bus.Ready());
    session::WindowManager wm;
    ASSERT_TRUE(wm.Ready());
    session::Panel panel(false);
    ASSERT_TRUE(panel.Ready()) << panel.Log();
    Program program(ORVANE_INSTALLER, {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
    Group g;
    ASSERT_TRUE(StartedGroup(&g)) << program.Output();
    usleep(500 * 1000);
    // The window manager keeps the group's placement.
    EXPECT_EQ(g.stage.x, g.shell.x + 78);
    EXPECT_EQ(g.stage.y, g.shell.y + 78);
    EXPECT_TRUE(session::OnTaskbar(g.shell.id));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        PressMinimise(g);
        ASSERT_TRUE(WaitFor([&] { return VisibleWindows().empty(); }));
        EXPECT_EQ(session::WmState(g.shell.id), "Iconic");
        EXPECT_TRUE(session::OnTaskbar(g.shell.id));
        usleep(300 * 1000);
        if (round == 0)
            Screenshot("taskbar-minimised.png");
        Xdo("mousemove " + session::Panel::FirstTaskButton() + " click 1");
        Group back;
        ASSERT_TRUE(StartedGroup(&back));
        EXPECT_EQ(session::WmState(g.shell.id), "Normal");
        EXPECT_EQ(back.shell.x, g.shell.x);
        EXPECT_EQ(back.stage.x, back.shell.x + 78);
        EXPECT_EQ(back.stage.y, back.shell.y + 78);
        usleep(300 * 1000);
        Xdo("mousemove 5 5");
    }
    Screenshot("taskbar-restored.png");
    EXPECT_TRUE(program.Running());
}

// An X11 system tray (XEmbed) without a StatusNotifier host: the icon goes
// there, the group leaves the screen and the taskbar, a click on the icon
// brings it back.
TEST_F(DesktopSessionTest, WithAnX11SystemTrayTheIconThereRestores)
{
    if (!session::Installed("openbox") || !session::Installed("tint2"))
        GTEST_SKIP() << "openbox or tint2 missing";
    session::SessionBus bus;
    ASSERT_TRUE(bus.Ready());
    session::WindowManager wm;
    ASSERT_TRUE(wm.Ready());
    session::Panel panel(true);
    ASSERT_TRUE(panel.Ready()) << panel.Log();
    Program program(ORVANE_INSTALLER, {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
    Group g;
    ASSERT_TRUE(StartedGroup(&g)) << program.Output();
    usleep(500 * 1000);
    PressMinimise(g);
    Win icon;
    ASSERT_TRUE(WaitFor([&] { return FindWindowOfSize(24, 24, &icon) && VisibleWindows().size() == 1; }));
    EXPECT_FALSE(session::OnTaskbar(g.shell.id));
    usleep(300 * 1000);
    ClickAt(icon, 12, 12);
    Group back;
    ASSERT_TRUE(StartedGroup(&back));
    EXPECT_EQ(back.shell.x, g.shell.x);
    EXPECT_TRUE(WaitFor([&] { return !FindWindowOfSize(24, 24); }));
    EXPECT_TRUE(program.Running());
}

// The window manager's close (taskbar, Alt+F4, a close button of its own)
// asks the close question, on the shell window and on a stage window alike.
TEST_F(DesktopSessionTest, TheWindowManagersCloseAsksTheCloseQuestion)
{
    if (!session::Installed("openbox") || !session::Installed("wmctrl"))
        GTEST_SKIP() << "openbox or wmctrl missing";
    session::WindowManager wm;
    ASSERT_TRUE(wm.Ready());
    Program program;
    Group g;
    ASSERT_TRUE(StartedGroup(&g)) << program.Output();
    usleep(500 * 1000);
    for (long target : {g.shell.id, g.stage.id}) {
        SCOPED_TRACE(target == g.shell.id ? "shell" : "stage");
        // What a taskbar's "Close" does: _NET_CLOSE_WINDOW, the manager sends WM_DELETE_WINDOW.
        int rc = system(("wmctrl -i -c " + std::to_string(target)).c_str());
        (void)rc;
        Win ask;
        ASSERT_TRUE(WaitFor([&] { return FindWindowOfSize(395, 200, &ask); }));
        usleep(300 * 1000);
        ClickAt(ask, 277, 158);  // 取消
        ASSERT_TRUE(WaitFor([&] { return !FindWindowOfSize(395, 200); }));
        EXPECT_TRUE(program.Running());
        Group still;
        EXPECT_TRUE(StartedGroup(&still));
    }
    // Alt+F4 as the window manager binds it.
    Xdo("windowactivate --sync " + std::to_string(g.stage.id));
    Xdo("key alt+F4");
    Win ask;
    ASSERT_TRUE(WaitFor([&] { return FindWindowOfSize(395, 200, &ask); }));
    usleep(300 * 1000);
    ClickAt(ask, 129, 158);  // 确定
    EXPECT_EQ(program.WaitExit(), 0);
}

// A second start while the first runs: the first comes to the front (here
// from the taskbar), the second ends at once, one group on the screen.
TEST_F(DesktopSessionTest, ASecondStartBringsTheFirstToTheFront)
{
    if (!session::Installed("openbox"))
        GTEST_SKIP() << "openbox missing";
    session::SessionBus bus;
    ASSERT_TRUE(bus.Ready());
    session::WindowManager wm;
    ASSERT_TRUE(wm.Ready());
    TempDir runtime;
    std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}};
    auto first = std::make_unique<Program>(ORVANE_INSTALLER, env, runtime.path().string());
    Group g;
    ASSERT_TRUE(StartedGroup(&g)) << first->Output();
    usleep(500 * 1000);
    PressMinimise(g);
    ASSERT_TRUE(WaitFor([&] { return VisibleWindows().empty(); }));

    Program second(ORVANE_INSTALLER, env, runtime.path().string());
    EXPECT_EQ(second.WaitExit(10000), 0) << second.Output();
    Group back;
    ASSERT_TRUE(StartedGroup(&back));
    EXPECT_EQ(back.shell.id, g.shell.id);
    EXPECT_EQ(session::WmState(g.shell.id), "Normal");
    int shells = 0;
    for (const Win& w : VisibleWindows())
        shells += w.w == 640 && w.h == 401;
    EXPECT_EQ(shells, 1);
    // The stage window is the active one, ready for the player.
    std::string active = Capture("xdotool getactivewindow 2>/dev/null");
    EXPECT_EQ(std::atol(active.c_str()), g.stage.id);
    EXPECT_TRUE(first->Running());

    // Once the first has ended, a start is a first start again.
    first.reset();
    ASSERT_TRUE(WaitFor([] { return VisibleWindows().empty(); }));
    first = std::make_unique<Program>(ORVANE_INSTALLER, env, runtime.path().string());
    EXPECT_TRUE(StartedGroup(&back));
    EXPECT_TRUE(first->Running());
}

// The guard itself: the lock goes with the process that holds it, never to
// the programs it starts, and a socket left behind by a crash is replaced.
TEST(SingleInstanceGuard, TheLockStaysWithItsProcessAndAStaleSocketIsReplaced)
{
    TempDir folder;
    {
        std::ofstream stale(folder / "orvane-installer.sock");
        stale << "left by a crashed run";
    }
    int raised = 0;
    pid_t started = -1;
    {
        SingleInstance first(folder.path().string());
        first.SetRaiseHandler([&] { ++raised; });
        ASSERT_TRUE(first.Acquire());
        // A program started from here (the game, at the end) outlives the installer.
        // Until its exec the child holds a copy of every descriptor, the lock's too:
        // a pipe closed on exec tells when it has become the program.
        int execed[2];
        ASSERT_EQ(pipe2(execed, O_CLOEXEC), 0);
        started = fork();
        if (started == 0) {
            execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(execed[1]);
        char byte;
        while (read(execed[0], &byte, 1) < 0 && errno == EINTR) {}
        close(execed[0]);
        SingleInstance second(folder.path().string());
        EXPECT_FALSE(second.Acquire());
        bool answered = false, done = false;
        std::thread asker([&] {
            answered = second.RaiseFirst();
            done = true;
        });
        // The first answers on its main loop.
        guitest::PumpUntil([&] { return done; }, 10000);
        asker.join();
        EXPECT_TRUE(answered);
        EXPECT_EQ(raised, 1);
    }
    // The first is gone, its child still runs: the next start is the first.
    SingleInstance next(folder.path().string());
    EXPECT_TRUE(next.Acquire());
    kill(started, SIGKILL);
    waitpid(started, nullptr, 0);
}
