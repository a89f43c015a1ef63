// The installer program itself under X, driven as a user would drive it:
// start-up, the window group, dragging, the close question.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "ProgramDriver.h"
#include "Resources.h"

using guitest::Near;
using guitest::ScreenPixel;

namespace {

constexpr uint32_t kRoot = 0x00FF00;  // the screen where no window is

using driver::Capture;
using driver::FindWindowOfSize;
using driver::MoveSlowly;
using driver::Program;
using driver::VisibleWindows;
using driver::WaitFor;
using driver::Win;
using driver::Xdo;

// The outline picture, to know its transparent and opaque pixels.
GdkPixbuf* Outline()
{
    static GdkPixbuf* pb = [] {
        ResourceBlock png{nullptr, 0};
        if (!FindResourceBlock(IDR_OUTLINE_PNG, RES_TYPE_PNG, &png))
            return static_cast<GdkPixbuf*>(nullptr);
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        gdk_pixbuf_loader_write(loader, png.data, png.size, nullptr);
        gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
        g_object_ref(p);
        g_object_unref(loader);
        return p;
    }();
    return pb;
}

int Alpha(int x, int y)
{
    GdkPixbuf* pb = Outline();
    return gdk_pixbuf_get_pixels(pb)[y * gdk_pixbuf_get_rowstride(pb) + x * 4 + 3];
}

// An opaque point of the outline left of the stage windows, mid-height.
void OpaqueLeftPoint(int* x, int* y)
{
    *y = 200;
    for (*x = 0; *x < 78 && Alpha(*x, *y) < 255; ++*x) {}
}

struct Group {
    Win shell, stage;
};

// Starts the program and waits for the shell window with the directory window.
bool StartedGroup(Group* g)
{
    return WaitFor(
        [&] { return FindWindowOfSize(640, 401, &g->shell) && FindWindowOfSize(465, 267, &g->stage); });
}

class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!guitest::HaveDisplay())
            GTEST_SKIP() << "no X display (DISPLAY unset)";
        guitest::SetRootColor(kRoot);
        Xdo("mousemove 5 5");
    }
};

}  // namespace

TEST_F(ProgramTest, StartsWithTheOutlineAndTheDirectoryWindowAtItsCorner)
{
    Program program;
    Group g;
    ASSERT_TRUE(StartedGroup(&g));
    // Centred on the screen.
    int sw = 0, sh = 0;
    sscanf(Capture("xdotool getdisplaygeometry").c_str(), "%d %d", &sw, &sh);
    EXPECT_EQ(g.shell.x, (sw - 640) / 2);
    EXPECT_EQ(g.shell.y, (sh - 401) / 2);
    EXPECT_EQ(g.stage.x, g.shell.x + 78);
    EXPECT_EQ(g.stage.y, g.shell.y + 78);
    EXPECT_EQ(VisibleWindows().size(), 2u);  // the other three stages stay hidden
    // Both carry the game's icon for window lists and task switchers.
    for (long id : {g.shell.id, g.stage.id})
        EXPECT_NE(Capture("xprop -id " + std::to_string(id) + " _NET_WM_ICON").find("Icon ("),
                  std::string::npos);
    usleep(300 * 1000);

    // A transparent corner of the outline is not part of the window.
    ASSERT_EQ(Alpha(0, 0), 0);
    EXPECT_EQ(ScreenPixel(g.shell.x, g.shell.y), kRoot);
    EXPECT_EQ(ScreenPixel(g.shell.x + 639, g.shell.y + 400), kRoot);
    // An opaque pixel of the outline is the picture's.
    int ox, oy;
    OpaqueLeftPoint(&ox, &oy);
    GdkPixbuf* pb = Outline();
    const guchar* p = gdk_pixbuf_get_pixels(pb) + oy * gdk_pixbuf_get_rowstride(pb) + (ox + 4) * 4;
    EXPECT_TRUE(Near(ScreenPixel(g.shell.x + ox + 4, g.shell.y + oy), (p[0] << 16) | (p[1] << 8) | p[2], 3));
    // The stage window's background picture lies at the shell's corner + 78.
    EXPECT_FALSE(Near(ScreenPixel(g.stage.x + 5, g.stage.y + 200), kRoot, 40));
    EXPECT_TRUE(program.Running());
}

TEST_F(ProgramTest, DraggingMovesTheGroupOnceByTheDistance)
{
    Program program;
    Group g;
    ASSERT_TRUE(StartedGroup(&g));
    usleep(300 * 1000);
    int ox, oy;
    OpaqueLeftPoint(&ox, &oy);
    int px = g.shell.x + ox + 5, py = g.shell.y + oy;

    // Press and release without a move: nothing moves.
    Xdo("mousemove " + std::to_string(px) + " " + std::to_string(py) + " click 1");
    usleep(300 * 1000);
    Group same;
    ASSERT_TRUE(StartedGroup(&same));
    EXPECT_EQ(same.shell.x, g.shell.x);
    EXPECT_EQ(same.stage.y, g.stage.y);

    // A press on a transparent pixel is no press on the window.
    Xdo("mousemove " + std::to_string(g.shell.x + 1) + " " + std::to_string(g.shell.y + 1) + " mousedown 1");
    MoveSlowly(g.shell.x + 11, g.shell.y + 11);
    MoveSlowly(g.shell.x + 60, g.shell.y + 40);
    Xdo("mouseup 1");
    usleep(300 * 1000);
    ASSERT_TRUE(StartedGroup(&same));
    EXPECT_EQ(same.shell.x, g.shell.x);

    // A drag: the frame follows the moves, a move with Ctrl held leaves it,
    // the group moves once at the release, even outside the window.
    Xdo("mousemove " + std::to_string(px) + " " + std::to_string(py) + " mousedown 1");
    usleep(100 * 1000);
    MoveSlowly(px + 2, py + 2);  // the anchor: the frame at the window's own place
    MoveSlowly(px - 100, py - 120);
    // The frame's top edge, above the window, is the XOR of the screen there.
    int frameTop = g.shell.y - 122 - 1;
    int frameX = g.shell.x - 102 + 320;
    EXPECT_EQ(ScreenPixel(frameX, frameTop), kRoot ^ 0xFFFFFF);
    Xdo("keydown ctrl");
    MoveSlowly(px - 150, py - 180);
    EXPECT_EQ(ScreenPixel(frameX, frameTop), kRoot ^ 0xFFFFFF);  // the frame did not move
    EXPECT_EQ(ScreenPixel(g.shell.x - 152 + 320, g.shell.y - 182 - 1), kRoot);
    Xdo("keyup ctrl");
    MoveSlowly(px + 300, py + 250);
    Xdo("mouseup 1");
    Group moved;
    ASSERT_TRUE(WaitFor([&] { return StartedGroup(&moved) && moved.shell.x != g.shell.x; }));
    EXPECT_EQ(moved.shell.x, g.shell.x + 298);
    EXPECT_EQ(moved.shell.y, g.shell.y + 248);
    EXPECT_EQ(moved.stage.x, moved.shell.x + 78);
    EXPECT_EQ(moved.stage.y, moved.shell.y + 78);
    usleep(200 * 1000);
    EXPECT_EQ(ScreenPixel(frameX, frameTop), kRoot);  // no frame left behind
}

TEST_F(ProgramTest, CloseAsksAndOnlyConfirmationQuits)
{
    Program program;
    Group g;
    ASSERT_TRUE(StartedGroup(&g));
    usleep(300 * 1000);
    std::string closeBtn = std::to_string(g.stage.x + 425) + " " + std::to_string(g.stage.y + 20);
    Win ask;
    Xdo("mousemove " + closeBtn + " click 1");
    ASSERT_TRUE(WaitFor([&] { return FindWindowOfSize(395, 200, &ask); }));
    usleep(300 * 1000);
    // Cancel: everything as it was.
    Xdo("mousemove " + std::to_string(ask.x + 277) + " " + std::to_string(ask.y + 158) + " click 1");
    ASSERT_TRUE(WaitFor([&] { return !FindWindowOfSize(395, 200); }));
    Group after;
    ASSERT_TRUE(StartedGroup(&after));
    EXPECT_EQ(after.stage.x, g.stage.x);
    EXPECT_TRUE(program.Running());

    // A second press while a question is open replaces it: one question on the screen.
    Xdo("mousemove " + closeBtn + " click 1");
    ASSERT_TRUE(WaitFor([&] { return FindWindowOfSize(395, 200); }));
    usleep(300 * 1000);
    Xdo("mousemove " + closeBtn + " click 1");
    usleep(500 * 1000);
    int questions = 0;
    for (const Win& w : VisibleWindows())
        questions += w.w == 395 && w.h == 200;
    EXPECT_EQ(questions, 1);
    ASSERT_TRUE(FindWindowOfSize(395, 200, &ask));
    EXPECT_TRUE(program.Running());

    // Confirm: the program ends.
    Xdo("mousemove " + std::to_string(ask.x + 129) + " " + std::to_string(ask.y + 158) + " click 1");
    EXPECT_EQ(program.WaitExit(), 0);
}

// Window lists and tools read WM_NAME; in a locale that cannot spell the
// title (LANG=C) every window still carries it there.
TEST_F(ProgramTest, EveryWindowCarriesItsTitleInEveryLocale)
{
    Program program(ORVANE_INSTALLER, {{"LANG", "C"}, {"LC_ALL", "C"}, {"LANGUAGE", ""}});
    auto titles = [&] {
        std::vector<std::string> found;
        std::istringstream ids(
            Capture("xdotool search --onlyvisible --pid " + std::to_string(program.pid()) + " 2>/dev/null"));
        long id;
        while (ids >> id)
            found.push_back(Capture("LC_ALL=C.UTF-8 xprop -notype -id " + std::to_string(id) + " WM_NAME"));
        return found;
    };
    Group g;
    ASSERT_TRUE(WaitFor([&] { return titles().size() == 2; }));
    ASSERT_TRUE(StartedGroup(&g));
    usleep(300 * 1000);
    Xdo("mousemove " + std::to_string(g.stage.x + 425) + " " + std::to_string(g.stage.y + 20) + " click 1");
    ASSERT_TRUE(WaitFor([&] { return titles().size() == 3; }));
    for (const std::string& title : titles())
        EXPECT_EQ(title, "WM_NAME = \"Orvane下载器\"\n");
}

TEST_F(ProgramTest, AltF4AsksEscapeAnswersNoAndEnterConfirms)
{
    Program program;
    Group g;
    ASSERT_TRUE(StartedGroup(&g));
    usleep(300 * 1000);
    Xdo("windowfocus --sync " + std::to_string(g.stage.id));
    Xdo("key alt+F4");
    ASSERT_TRUE(WaitFor([&] { return FindWindowOfSize(395, 200); }));
    usleep(300 * 1000);
    // Escape cancels: the question goes, the program stays.
    Xdo("key Escape");
    ASSERT_TRUE(WaitFor([&] { return !FindWindowOfSize(395, 200); }));
    usleep(300 * 1000);
    EXPECT_TRUE(program.Running());
    Group after;
    ASSERT_TRUE(StartedGroup(&after));
    // Escape on the stage window only asks; Escape again leaves all as it was.
    Xdo("windowfocus --sync " + std::to_string(g.stage.id));
    Xdo("key Escape");
    ASSERT_TRUE(WaitFor([&] { return FindWindowOfSize(395, 200); }));
    usleep(300 * 1000);
    Xdo("key Escape");
    ASSERT_TRUE(WaitFor([&] { return !FindWindowOfSize(395, 200); }));
    usleep(300 * 1000);
    EXPECT_TRUE(program.Running());

    // Enter presses the question's default button, the confirmation.
    Xdo("windowfocus --sync " + std::to_string(g.stage.id));
    Xdo("key alt+F4");
    Win ask;
    ASSERT_TRUE(WaitFor([&] { return FindWindowOfSize(395, 200, &ask); }));
    usleep(300 * 1000);
    Xdo("windowfocus --sync " + std::to_string(ask.id));
    Xdo("key Return");
    EXPECT_EQ(program.WaitExit(), 0);
}

TEST_F(ProgramTest, WithoutTheOutlineItLogsAndStillShowsTheStage)
{
    Program program(ORVANE_INSTALLER_NO_OUTLINE);
    Win stage;
    ASSERT_TRUE(WaitFor([&] { return FindWindowOfSize(465, 267, &stage); }));
    EXPECT_FALSE(FindWindowOfSize(640, 401));
    int sw = 0, sh = 0;
    sscanf(Capture("xdotool getdisplaygeometry").c_str(), "%d %d", &sw, &sh);
    EXPECT_EQ(stage.x, (sw - 465) / 2);  // where centring put it
    EXPECT_EQ(stage.y, (sh - 267) / 2);
    std::ifstream log(program.dir() / "InstallOrvaneLog.txt", std::ios::binary);
    std::stringstream text;
    text << log.rdbuf();
    std::string line = text.str();
    ASSERT_EQ(line.size(), 17u + 1 + 33 + 2) << line;  // date, time, tab, message, CR LF
    EXPECT_EQ(line.substr(17), "\t装载不规则背景图片失败\r\n");
    EXPECT_EQ(line[2], '/');
    EXPECT_EQ(line[11], ':');
}
