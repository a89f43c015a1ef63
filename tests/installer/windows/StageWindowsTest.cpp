// The four stage windows for real: windows from the embedded skin on the X
// display, the package information and the archive served by a loopback
// mirror, clicks through xdotool, the kit's own message loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "BaseWnd.h"
#include "BrowserDirWnd.h"
#include "CheckWnd.h"
#include "DeploymentSettings.h"
#include "DesktopSession.h"
#include "DownloadEngine.h"
#include "DownloadWnd.h"
#include "Drives.h"
#include "EngineReports.h"
#include "Files.h"
#include "Gbk.h"
#include "InstallRecord.h"
#include "GuiTestSupport.h"
#include "Profile.h"
#include "PackageTrust.h"
#include "PublishedPackage.h"
#include "PlayerText.h"
#include "ReasonTable.h"
#include "Resources.h"
#include "Shell.h"
#include "SignedPackageFixture.h"
#include "StageWindowAccess.h"
#include "SupportUtils.h"
#include "TempDir.h"
#include "TlsServers.h"
#include "TestMirror.h"
#include "TestZip.h"
#include "gtk/UIInternalGtk.h"
#include "UnzipWnd.h"
#include "UnzipWorker.h"
#include "Wait.h"

namespace fs = std::filesystem;

namespace {

// ---- surroundings -------------------------------------------------------------------------

TestMirror* g_mirror = nullptr;
std::string g_home;  // HOME of the test: Downloads and Desktop live here
// The bytes FakeFreeSpace hands out. They are read at each call, so a test may change them after
// the windows exist. SetUp puts 2^40 (1 TiB) here, which keeps the space check out of the way of
// tests that do not touch it.
uint64_t g_fakeFreeBytes = 0;

// Takes the place of the disk's own figures through SetFreeSpaceSource. The path is ignored, which
// lets tests stand on exact limits: a variant that needs 2097152 bytes fits with that figure and
// is refused with 2097151.
bool FakeFreeSpace(const char*, uint64_t* totalFree)
{
    *totalFree = g_fakeFreeBytes;
    return true;
}

// The marker for a null control differs from the texts expected here, so a control that is gone
// from the skin fails a comparison readably instead of crashing the run.
std::string Text(CControlUI* control)
{
    return control ? control->GetText() : "<missing>";
}
// A null control counts as hidden. EXPECT_FALSE(Visible(...)) therefore holds for a control the
// skin does not have as well; where its existence matters, check the pointer too.
bool Visible(CControlUI* control)
{
    return control && control->IsVisible();
}

// The system's entry that an edit box of the window puts on the screen.
GtkWidget* EntryIn(GtkWidget* widget)
{
    // Searches depth first and returns the first entry met. The recursion ends at an entry or at a
    // widget that cannot hold children; null means the tree has no entry.
    if (GTK_IS_ENTRY(widget))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* child = children; child && !found; child = child->next)
        found = EntryIn(GTK_WIDGET(child->data));
    // gtk_container_get_children hands over the list but not the widgets in it, so the list alone
    // is freed. The entry found stays owned by its container and is valid as long as the window
    // is.
    g_list_free(children);
    return found;
}

// A screenshot for looking at the texts, when STAGE_WINDOWS_SHOTS names a folder.
void Shot(const std::string& name)
{
    // Without the variable this returns before the loop is pumped, so an ordinary run loses no
    // time. With it, events are handled here, so a call has to stand where that does no harm to
    // the checks after it.
    const char* folder = std::getenv("STAGE_WINDOWS_SHOTS");
    if (!folder)
        return;
    guitest::Pump(300);
    std::string command = "import -window root '" + std::string(folder) + "/" + name + ".png'";
    // The result is dropped: a machine without the import command still passes the tests, just
    // without pictures.
    int rc = std::system(command.c_str());
    (void)rc;
}

// The text of the question window that is open on the screen, or "" when
// none is (a window still waiting to be mapped cannot take a click yet).
std::string OpenQuestion()
{
    // Scenario conditions poll this while a question comes up or goes away, so the handle is
    // checked first, then the kit's record, then whether GTK has mapped the window. A question
    // that fails one of these reads as none, and the step waits for the next tick.
    if (!IsWindow(g_hAskWnd))
        return "";
    uikit::WindowRec* rec = uikit::FindRec(g_hAskWnd);
    if (!rec || !rec->window || !gtk_widget_get_mapped(rec->window))
        return "";
    auto* ask = dynamic_cast<CAskWnd*>(rec->wnd);
    // A question without its Tips control reads as "<missing>", not as "", so it still counts as
    // open and shows up in the comparison of the texts.
    return ask ? Text(ask->PaintManager().FindControl("Tips")) : "";
}

// Whether the open question's text is shown whole (no line cut short).
bool OpenQuestionFits()
{
    // False also when no question is open, so a test that expects true proves both that the
    // question is there and that its text fits.
    uikit::WindowRec* rec = IsWindow(g_hAskWnd) ? uikit::FindRec(g_hAskWnd) : nullptr;
    auto* ask = rec ? dynamic_cast<CAskWnd*>(rec->wnd) : nullptr;
    CControlUI* tips = ask ? ask->PaintManager().FindControl("Tips") : nullptr;
    return tips && tips->TextFits(tips->GetText());
}

// A real click of the left button in the middle of a control.
void Click(HWND window, CControlUI* control)
{
    // The ASSERTs in here leave this function alone: the failure is recorded, but the calling step
    // goes on. A condition that waits for the click's effect then runs into the scenario's
    // deadline.
    ASSERT_NE(control, nullptr);
    RECT rc;
    ASSERT_TRUE(GetWindowRect(window, &rc));
    const RECT& pos = control->GetPos();
    // Control positions are relative to the window, xdotool wants places on the screen. With the
    // window at 100,200 and a control from 10,20 to 50,40 the click goes to 130,230.
    int x = rc.left + (pos.left + pos.right) / 2;
    int y = rc.top + (pos.top + pos.bottom) / 2;
    // Our own requests (map, move) reach the server before xdotool's click.
    gdk_display_sync(gdk_display_get_default());
    // From elsewhere first, so the window sees the pointer arrive.
    std::string command = "xdotool mousemove --sync 0 0 mousemove --sync " + std::to_string(x) + " " +
                          std::to_string(y) + " click 1";
    // system() returns when xdotool has ended, but the program has not handled the click yet: that
    // takes a turn of the message loop. So tests look for the effect in a later step's condition,
    // or pump, rather than on the next line.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Answers the open question by pressing one of its buttons. On a loaded
// machine a window that has just appeared now and then misses the first
// click, so the press is repeated while the same question stays open.
void Answer(bool confirm)
{
    // The handle is copied because answering may open a follow-up question under g_hAskWnd.
    // Comparing with the copy keeps a repeated press off that next question.
    const HWND question = g_hAskWnd;
    for (int attempt = 0; attempt < 3 && IsWindow(question); ++attempt) {
        uikit::WindowRec* rec = uikit::FindRec(question);
        auto* ask = rec ? dynamic_cast<CAskWnd*>(rec->wnd) : nullptr;
        ASSERT_NE(ask, nullptr);
        CControlUI* button = ask->PaintManager().FindControl(confirm ? "ConfirmBtn" : "CancelBtn");
        // A notice shows neither of the two answer buttons; its one button is CloseBtn. So
        // Answer(true) and Answer(false) do the same on a notice.
        if (!Visible(button))
            button = ask->PaintManager().FindControl("CloseBtn");
        Click(question, button);
        // Runs the loop from inside a step so the click can be handled. Tick sees m_inStep
        // meanwhile and starts no further step. The wait ends as soon as the question is gone, or
        // gives up after the time limit so the next attempt can press again.
        guitest::PumpUntil([question] { return !IsWindow(question); }, 3000);
    }
}

// Steps run from a timer on the kit's own loop, each when its condition
// holds; nested loops (questions) go on running them. The scenario ends with
// a quit of the loop, posted by the last step or by the program itself.
class Scenario
{
public:
    // One entry of the script. ready is asked on each tick until it holds, so it may be called
    // many times and should return at once; act runs a single time after that. The text in what is
    // used in failure messages.
    struct Step {
        std::string what;
        std::function<bool()> ready;  // null: at once
        std::function<void()> act;    // null: nothing
    };

    // Both functions are kept and called later, from Run. What they capture by reference has to
    // live until Run returns; helpers that add steps and then return capture by value. Returning
    // the scenario lets calls be chained.
    Scenario& When(std::string what, std::function<bool()> ready, std::function<void()> act = nullptr)
    {
        m_steps.push_back({std::move(what), std::move(ready), std::move(act)});
        return *this;
    }
    // A step without a condition. It still takes a tick of its own, so the loop handles events
    // between it and the step before.
    Scenario& Do(std::string what, std::function<void()> act)
    {
        m_steps.push_back({std::move(what), nullptr, std::move(act)});
        return *this;
    }

    // Runs the message loop until the quit; true when every step ran.
    bool Run(bool quitAtEnd = true, int timeoutSeconds = 90)
    {
        // With quitAtEnd the loop is left once the last step has run. Without it Run goes on
        // waiting for the program's own quit, as after a declined question or a launched game. The
        // timeout covers the whole script, not each step.
        m_quitAtEnd = quitAtEnd;
        m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        GSource* source = g_timeout_source_new(20);
        // GLib does not dispatch a source again while its own callback is running unless recursion
        // is allowed. Allowed, the timer also ticks in loops that a step starts itself, where Tick
        // returns at once because of m_inStep and the loop's other events go on.
        g_source_set_can_recurse(source, TRUE);
        g_source_set_callback(source, &Scenario::Tick, this, nullptr);
        g_source_attach(source, nullptr);
        CPaintManagerUI::MessageLoop();
        // The callback holds a pointer to this scenario, which usually lives on a test's stack, so
        // the timer must be gone before Run returns. Destroying detaches it from the loop; the
        // unref gives up the reference taken at its creation.
        g_source_destroy(source);
        g_source_unref(source);
        // The loop can end early when the program quits by itself. The step still waiting is named
        // then; after a timeout Tick has already reported it, and one message is enough.
        if (m_next < m_steps.size() && !m_timedOut)
            ADD_FAILURE() << "the program quit before: " << m_steps[m_next].what;
        return m_next == m_steps.size() && !m_timedOut;
    }

private:
    // Runs at most one step per tick, in the order they were added. It returns G_SOURCE_CONTINUE
    // on each path, because the source's life is managed by Run and not by the callback.
    static gboolean Tick(gpointer data)
    {
        auto* self = static_cast<Scenario*>(data);
        if (self->m_done || self->m_inStep)
            return G_SOURCE_CONTINUE;  // a step's own event pumping must not run the next step
        // Checked before the next condition, so a step whose condition would hold only now is no
        // longer run. m_done is set first, which keeps a later tick from posting a second quit or
        // a second failure.
        if (std::chrono::steady_clock::now() > self->m_deadline) {
            self->m_timedOut = true;
            self->m_done = true;
            ADD_FAILURE() << "timed out waiting for: "
                          << (self->m_next < self->m_steps.size() ? self->m_steps[self->m_next].what
                                                                  : "the quit");
            PostQuitMessage(0);
            return G_SOURCE_CONTINUE;
        }
        // All steps ran. If the program is to quit by itself, ticks keep coming here without
        // effect until it does, and the deadline above still applies; that is the case its message
        // calls "the quit".
        if (self->m_next == self->m_steps.size()) {
            if (self->m_quitAtEnd) {
                self->m_done = true;
                PostQuitMessage(0);
            }
            return G_SOURCE_CONTINUE;
        }
        Step& step = self->m_steps[self->m_next];
        if (step.ready && !step.ready())
            return G_SOURCE_CONTINUE;
        // Counted before act runs. If act makes the program quit, the step already counts as run
        // and Run does not report it as missed.
        ++self->m_next;
        if (step.act) {
            self->m_inStep = true;
            step.act();
            self->m_inStep = false;
        }
        return G_SOURCE_CONTINUE;
    }

    std::vector<Step> m_steps;
    // Index of the step waited for next; equal to the number of steps once all of them ran.
    size_t m_next = 0;
    bool m_quitAtEnd = true;
    bool m_done = false;
    bool m_inStep = false;
    bool m_timedOut = false;
    std::chrono::steady_clock::time_point m_deadline;
};

// A package variant as the service words it. The numbers are strings too, so a test can offer an
// empty size or a digest that is none.
struct Variant {
    std::string section, version, size, needSpace, md5, url;
    std::string manifest = "";  // Manifest=, when not empty
    // Equality looks at the section name alone. RemembersTheVariantWithinTheOffers needs it to
    // count variants in a list, where the names differ; it says nothing about the other values.
    bool operator==(const Variant& other) const { return section == other.section; }
};

// A digest and an address for variants whose archive is never fetched.
const char kSomeMd5[] = "0123456789abcdef0123456789abcdef";
const char kNowhere[] = "http://127.0.0.1:9/none.zip";

// Builds the reply the package service would send: a section for each variant, lines ending in
// CRLF, the whole text converted to GBK at the end. Empty values still get their key ("Md5=" with
// nothing after it); Manifest alone is left out when empty, which is how an unsigned offer looks.
std::string PackageReply(const std::vector<Variant>& variants)
{
    std::string text;
    for (const Variant& v : variants) {
        text += "[" + v.section + "]\r\n";
        text += "Version=" + v.version + "\r\nSize=" + v.size + "\r\nNeedSpace=" + v.needSpace + "\r\n";
        text += "Md5=" + v.md5 + "\r\nUrl=" + v.url + "\r\n";
        if (!v.manifest.empty())
            text += "Manifest=" + v.manifest + "\r\n";
    }
    return Utf8ToGbk(text);
}

// ---- fixture ------------------------------------------------------------------------------

class StageWindows : public ::testing::Test
{
protected:
    // Moves HOME and the configuration folder into a temporary folder before any window exists, so
    // that settings, launchers and proposed paths stay out of the real home. RepairWindows
    // inherits this function, so it runs for that suite as well.
    static void SetUpTestSuite()
    {
        // Static, so it is made once and lasts until the process ends: both suites use the same
        // home. Files one test leaves on its Desktop are therefore seen by the next, which is why
        // some tests remove them first.
        static TempDir home;
        g_home = home.path().string();
        setenv("HOME", g_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (g_home + "/.config").c_str(), 1);
        fs::create_directories(g_home + "/Desktop");
        fs::create_directories(g_home + "/Downloads");
        // One mirror serves a whole suite. Its files, faults and request counts carry over from
        // test to test, so tests use paths of their own or clear their faults, and compare counts
        // with an earlier value where a path was used before.
        g_mirror = new TestMirror;
    }
    static void TearDownTestSuite()
    {
        delete g_mirror;
        g_mirror = nullptr;
    }

    void SetUp() override
    {
        // gtk_init_check reports a missing display where gtk_init would end the process. gtest
        // still calls TearDown after this skip, so that function has to cope with windows that
        // were not made.
        if (!gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display";
        // The skin comes from the resources built into the test program, not from a file, and has
        // to be set before the first window is created.
        ResourceBlock skin{nullptr, 0};
        ASSERT_TRUE(FindResourceBlock(IDR_SKIN_ZIP, RES_TYPE_ZIP, &skin));
        CPaintManagerUI::SetResourceZip(skin.data, static_cast<unsigned>(skin.size));
        SetPackageInfoHost("127.0.0.1:" + std::to_string(g_mirror->Port()));
        // The windows' own behaviour is shown on the road of unsigned
        // packages; the signed road has tests of its own below.
        m_publisher.Trust();
        // This switch outlasts a test. Tests of the signed road turn it on and leave it on; this
        // line turns it off again for the one that follows.
        SetRequireSignedPackages(false);
        remove(GetSettingsFilePath().c_str());
        CBrowserDirWnd::SetFreeSpaceSource(FakeFreeSpace);
        g_fakeFreeBytes = uint64_t(1) << 40;
        SetTrayTip("");

        // Install directories on the disk that holds the build (a fixed drive).
        m_work = fs::current_path() / ("stage-test-" + std::to_string(getpid()));
        // The process id in the name keeps runs side by side apart. A folder left behind by an
        // earlier process with the same id is cleared first.
        fs::remove_all(m_work);
        fs::create_directories(m_work);
        std::string root = m_work.string();
        // PathStripToRootA shortens the string in place to the root of its drive, which is the
        // form GetDriveTypeA is asked with.
        ASSERT_TRUE(PathStripToRootA(root));
        m_fixedDrive = GetDriveTypeA(root.c_str()) == DRIVE_FIXED;
        // The offer most tests start from. Its first variant needs 2097152 bytes, the figure the
        // space checks build on; the archive behind the address does not exist on the mirror, so a
        // download started from it fails without writing a game.
        SetReply({{"标准版", "1.0.2", "1048576", "2097152", kSomeMd5, g_mirror->Url("/missing.zip")},
                  {"精简版", "1.0.2", "524288", "1048576", kSomeMd5, g_mirror->Url("/missing.zip")}});
    }

    void TearDown() override
    {
        // The order matters: destroying the windows stops a running download, the wait lets its
        // task end, and only then is the folder removed. Removed earlier, the folder could still
        // be written to by the task.
        DestroyWindows();
        CBrowserDirWnd::SetFreeSpaceSource(nullptr);
        // The engine lets a stopped task go in its own time.
        WaitEngineIdle(std::chrono::seconds(10));
        // With an error_code the removal does not throw, so a file that cannot be deleted does not
        // turn a passed test into a failed one.
        std::error_code ignored;
        fs::remove_all(m_work, ignored);
        remove(GetSettingsFilePath().c_str());
    }

    // Sets what the next query receives. A window that has already read its reply keeps the old
    // variants until it asks again, so call this before CreateWindows.
    void SetReply(const std::vector<Variant>& variants)
    {
        g_mirror->AddData("/Default.ashx", PackageReply(variants));
    }

    // The stage windows as the program makes them (without the shell window),
    // once the package information has arrived.
    void CreateWindows()
    {
        CreateStageWindows(nullptr);
        // The query runs beside the message loop, so the loop is pumped until it has ended. The
        // tests read Info and the options right after this call and need them filled in.
        EXPECT_TRUE(guitest::PumpUntil([] { return !DirectoryStageWnd()->IsQueryRunning(); }, 30000));
    }

    static void DestroyWindows() { DestroyStageWindows(); }

    static bool Shown(CWindowWnd* wnd) { return wnd && IsWindowVisible(wnd->GetHWND()); }

    std::string Settings(const char* key)
    {
        char value[512];
        GetPrivateProfileStringA("UserData", key, "<none>", value, sizeof value,
                                 GetSettingsFilePath().c_str());
        return value;
    }

    fs::path m_work;
    // Start refuses folders that are not on a local hard disk. Where the build lies on some other
    // kind of drive, the tests that have to get past that check skip themselves.
    bool m_fixedDrive = false;
    // Its key is the accepted one after SetUp called Trust(). A manifest signed by another
    // TestPublisher is refused for its signature.
    TestPublisher m_publisher;
};

// ---- directory and version choice ----------------------------------------------------------

TEST_F(StageWindows, RemembersTheVariantWithinTheOffers)
{
    Variant a{"标准版", "1.0.2", "1048576", "2097152", kSomeMd5, kNowhere};
    // 1610612736 bytes are 1.5 times 1024^3 and read "1.500GB"; the 1048576 of the first variant
    // read "1.000MB". The digest in capitals counts as a digest like the one in small letters.
    Variant b{"精简版", "1.0.3", "1610612736", "1073741824", "9E107D9D372BB6826BD81D3542A419D6", kNowhere};
    Variant third{"第三版", "9", "1", "1", kSomeMd5, kNowhere};
    // Offered only what can be downloaded and checked: these are left out.
    Variant garbage{"\xEF\xBF\xBD=", "", "0", "", "", ""};
    // This one and the next three each lack exactly one thing a download needs, so each condition
    // for offering a variant is tried by itself.
    Variant noMd5{"无校验版", "1.0.4", "1048576", "1048576", "", kNowhere};
    Variant noUrl{"无地址版", "1.0.4", "1048576", "1048576", kSomeMd5, ""};
    Variant noSize{"无大小版", "1.0.4", "", "1048576", kSomeMd5, kNowhere};
    Variant badMd5{"坏校验版", "1.0.4", "1048576", "1048576", "not a digest", kNowhere};
    // Ver is an index into the variants that can be offered, not into the reply: with four
    // unusable sections among them, Ver=1 still means the second usable one. Values outside the
    // range move to the nearest option: 7 selects the second, -3 the first, and 1 the first when
    // there is just one.
    struct Case {
        const char* ver;  // null: no settings file
        std::vector<Variant> variants;
        const char* selected;
        const char* info;
    } cases[] = {
        {nullptr, {a, b}, "VersionCk1", "1.0.2标准版，客户端大小1.000MB"},
        {"1", {a, b}, "VersionCk2", "1.0.3精简版，客户端大小1.500GB"},
        {"7", {a, b, third}, "VersionCk2", "1.0.3精简版，客户端大小1.500GB"},
        {"-3", {a, b}, "VersionCk1", "1.0.2标准版，客户端大小1.000MB"},
        {"1", {a}, "VersionCk1", "1.0.2标准版，客户端大小1.000MB"},
        {"1", {garbage, noMd5, a, noUrl, noSize, badMd5, b}, "VersionCk2", "1.0.3精简版，客户端大小1.500GB"},
        {"1", {garbage, a, noMd5}, "VersionCk1", "1.0.2标准版，客户端大小1.000MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("Ver=") + (c.ver ? c.ver : "(none)") + ", variants " +
                     std::to_string(c.variants.size()));
        remove(GetSettingsFilePath().c_str());
        // Written in small letters while Settings asks for "UserData" and "Ver": the profile
        // functions match section and key names without regard to case.
        if (c.ver)
            WritePrivateProfileStringA("userdata", "ver", c.ver, GetSettingsFilePath().c_str());
        SetReply(c.variants);
        CreateWindows();
        CBrowserDirWnd* wnd = DirectoryStageWnd();
        auto* selected = dynamic_cast<COptionUI*>(wnd->GetControl(c.selected));
        ASSERT_NE(selected, nullptr);
        EXPECT_TRUE(selected->IsSelected());
        EXPECT_EQ(Visible(wnd->GetControl("VersionCk1")), c.variants.size() >= 1);
        // The second option belongs on the screen exactly when another usable variant stands
        // beside the first one. Variants compare by their section name, so count finds b and third
        // here whatever their other values are.
        const bool two = std::count(c.variants.begin(), c.variants.end(), b) +
                             std::count(c.variants.begin(), c.variants.end(), third) >
                         0;
        EXPECT_EQ(Visible(wnd->GetControl("VersionCk2")), two);
        EXPECT_EQ(Visible(wnd->GetControl("CkDesc2")), two);
        EXPECT_EQ(Text(wnd->GetControl("CkDesc1")), a.section);
        EXPECT_EQ(Text(wnd->GetControl("Info")), c.info);
        // The window writes back the index it settled on. After Ver=7 the file says 1, after -3 it
        // says 0, and a missing file now has a 0.
        EXPECT_EQ(Settings("Ver"), std::string(c.selected) == "VersionCk1" ? "0" : "1");
        if (!c.ver) {
            // First run: a folder of the game's own is proposed and not written.
            EXPECT_EQ(Text(wnd->GetControl("DirEdit")), g_home + "/Games/Orvane");
            EXPECT_EQ(Settings("Dir"), "<none>");
        }
        // The next case changes the settings file and the reply, and both are read when windows
        // are made, so this round's windows have to go first.
        DestroyWindows();
    }
}

TEST_F(StageWindows, UnreadablePackageInformationSaysSoAndStartAsksAgain)
{
    // Bodies that yield no usable variant, each for another reason: nothing at all, an error
    // status, the wrong encoding, bytes without structure, and well-formed sections that lack a
    // value. The window has to treat them alike.
    struct Case {
        const char* what;
        std::string body;
        int status;
    } cases[] = {
        {"empty reply", "", 0},
        {"error page", "<html><body><h1>500 Internal Server Error</h1></body></html>", 500},
        {"UTF-8 instead of GBK", "[标准版]\r\nVersion=1.0.2\r\nSize=1\r\nNeedSpace=1\r\n", 0},
        {"garbage", "\x01\x02garbage\xff\xfe", 0},
        // Sections, but none that can be downloaded and checked.
        {"sections of garbage", "[\xff\xfd=]\r\n\x01=\x02\r\n[]\r\nSize=0\r\n", 0},
        {"variants without Md5, Url or Size",
         PackageReply({{"标准版", "1.0.2", "1048576", "2097152", "", kNowhere},
                       {"精简版", "1.0.2", "1048576", "2097152", kSomeMd5, ""},
                       {"迷你版", "1.0.2", "", "2097152", kSomeMd5, kNowhere}}),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove(GetSettingsFilePath().c_str());
        // Remembers the second variant before the query fails. The end of the round expects that
        // variant selected, which shows that the failed query did not overwrite the choice with 0.
        WritePrivateProfileStringA("UserData", "Ver", "1", GetSettingsFilePath().c_str());
        g_mirror->AddData("/Default.ashx", c.body);
        MirrorFault fault;
        fault.status = c.status;
        g_mirror->SetFault("/Default.ashx", fault);
        CreateWindows();
        CBrowserDirWnd* wnd = DirectoryStageWnd();
        EXPECT_EQ(Text(wnd->GetControl("Info")), PackageInfoFailedText());
        EXPECT_FALSE(Visible(wnd->GetControl("VersionCk1")));
        EXPECT_FALSE(Visible(wnd->GetControl("CkDesc1")));

        // The service answers now: Start asks it again.
        g_mirror->ClearFault("/Default.ashx");
        SetReply({{"标准版", "1.0.2", "1048576", "2097152", kSomeMd5, g_mirror->Url("/missing.zip")},
                  {"精简版", "1.0.3", "524288", "1048576", kSomeMd5, g_mirror->Url("/missing.zip")}});
        // The count is taken after the failed query, so the later check for before + 1 proves that
        // pressing Start asked exactly once more.
        const int before = g_mirror->Stats("/Default.ashx").gets;
        wnd->ShowWindow(true, true);
        auto clicked = std::chrono::steady_clock::now();
        Scenario scenario;
        scenario
            .When(
                "the window", [&] { return Shown(wnd); },
                [&] {
                    Click(wnd->GetHWND(), wnd->GetControl("StartBtn"));
                    clicked = std::chrono::steady_clock::now();
                })
            .When("the variants", [&] {
                // A window that has just appeared now and then misses the first
                // click on a loaded machine: pressed again while nothing was asked.
                if (g_mirror->Stats("/Default.ashx").gets == before && !wnd->IsQueryRunning() &&
                    std::chrono::steady_clock::now() - clicked > std::chrono::seconds(3)) {
                    // Pressed again only if the mirror has counted no new request, no query is
                    // running and three seconds have gone by. A click that was merely slow to
                    // arrive is thus unlikely to be doubled, and the count checked below stays at
                    // one.
                    Click(wnd->GetHWND(), wnd->GetControl("StartBtn"));
                    clicked = std::chrono::steady_clock::now();
                }
                return Visible(wnd->GetControl("CkDesc2")) && !wnd->IsQueryRunning();
            });
        EXPECT_TRUE(scenario.Run());
        EXPECT_EQ(g_mirror->Stats("/Default.ashx").gets, before + 1);
        // The remembered choice outlived the failure.
        EXPECT_EQ(Text(wnd->GetControl("Info")), "1.0.3精简版，客户端大小512.000KB");
        EXPECT_TRUE(dynamic_cast<COptionUI*>(wnd->GetControl("VersionCk2"))->IsSelected());
        EXPECT_TRUE(OpenQuestion().empty());
        EXPECT_FALSE(Shown(DownloadStageWnd()));  // the press only asked again
        DestroyWindows();
    }
}

// A package service whose certificate is refused is named as such, not as
// an unreadable answer.
TEST_F(StageWindows, RefusedCertificateOfThePackageServiceIsNamed)
{
    // Stopped again when it goes out of scope at the end of the test. The text in why is filled in
    // for the failure message if the servers do not start.
    TlsServers servers;
    std::string why;
    bool skip = false;
    ASSERT_TRUE(servers.Start(why, skip)) << why;
    SetPackageInfoHost("https://127.0.0.1:" + std::to_string(servers.untrusted));
    CreateWindows();
    CBrowserDirWnd* wnd = DirectoryStageWnd();
    EXPECT_EQ(Text(wnd->GetControl("Info")), PackageInfoCertificateText());
    EXPECT_FALSE(Visible(wnd->GetControl("VersionCk1")));
}

TEST_F(StageWindows, WindowIsUpWhileThePackageServiceIsSlow)
{
    // The service answers only once the window was seen waiting.
    auto answer = std::make_shared<std::atomic<bool>>(false);
    // The mirror holds the reply until the flag is set. The flag is atomic because the mirror may
    // read it from another thread, and shared so that it outlives this function for as long as the
    // fault holds a copy.
    MirrorFault slow;
    slow.holdUntil = [answer] { return answer->load(); };
    g_mirror->SetFault("/Default.ashx", slow);
    CreateStageWindows(nullptr);  // returns before the answer
    CBrowserDirWnd* wnd = DirectoryStageWnd();
    EXPECT_TRUE(wnd->IsQueryRunning());
    EXPECT_EQ(Text(wnd->GetControl("Info")), PackageInfoWaitingText());
    EXPECT_FALSE(Visible(wnd->GetControl("VersionCk1")));
    wnd->ShowWindow(true, true);
    // Set by one step and read by the next one's condition, so that a full second passes after the
    // click. Only then does it mean something that nothing has happened.
    auto until = std::make_shared<std::chrono::steady_clock::time_point>();
    Scenario scenario;
    scenario
        .When(
            "the window", [&] { return Shown(wnd); },
            [&] {
                Click(wnd->GetHWND(), wnd->GetControl("StartBtn"));
                *until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            })
        .When(
            "a second passed", [until] { return std::chrono::steady_clock::now() > *until; },
            [&] {
                // Start waits for the variants.
                EXPECT_TRUE(OpenQuestion().empty());
                EXPECT_FALSE(Shown(DownloadStageWnd()));
                EXPECT_TRUE(wnd->IsQueryRunning());
                EXPECT_EQ(Text(wnd->GetControl("Info")), PackageInfoWaitingText());
                // Lets the reply go. Set after the checks, since from here on the Info text may
                // change at any turn of the loop.
                answer->store(true);
            })
        .When("the answer", [&] { return !wnd->IsQueryRunning(); });
    EXPECT_TRUE(scenario.Run());
    // The mirror is shared by the suite, so a fault left on this path would hold up the queries of
    // the tests that follow.
    g_mirror->ClearFault("/Default.ashx");
    EXPECT_EQ(Text(wnd->GetControl("Info")), "1.0.2标准版，客户端大小1.000MB");
    EXPECT_TRUE(Visible(wnd->GetControl("VersionCk2")));
    EXPECT_EQ(Text(wnd->GetControl("NeedSpace")), "所需空间：2.000MB");
}

TEST_F(StageWindows, ShowsTheFreeSpaceOfFixedDrivesOnly)
{
    CreateWindows();
    CBrowserDirWnd* wnd = DirectoryStageWnd();
    // 1.5 times 1024^3, shown with three decimals as 1.500GB. The windows exist already, so the
    // figure shown below proves that UpdateLeftSpace asks again rather than keeping what it read
    // at creation.
    g_fakeFreeBytes = 1610612736;
    EXPECT_TRUE(wnd->UpdateLeftSpace("/"));
    EXPECT_EQ(Text(wnd->GetControl("LeftSpace")), "剩余空间：1.500GB");
    // FakeFreeSpace would answer for this path too. That the label stays without a figure shows
    // the path is judged first and the free space is not shown for it.
    EXPECT_FALSE(wnd->UpdateLeftSpace("relative/path"));
    EXPECT_EQ(Text(wnd->GetControl("LeftSpace")), "剩余空间：");
    EXPECT_FALSE(wnd->UpdateLeftSpace("/proc/self"));  // not a disk
    EXPECT_EQ(Text(wnd->GetControl("LeftSpace")), "剩余空间：");
    // A null path is refused like one that is not absolute.
    EXPECT_FALSE(wnd->UpdateLeftSpace(nullptr));
    EXPECT_EQ(CBrowserDirWnd::GetRootPath("relative"), "");
    // "~" stands for the home folder, as in a shell.
    EXPECT_TRUE(wnd->UpdateLeftSpace("~/Games/Orvane"));
    EXPECT_EQ(Text(wnd->GetControl("LeftSpace")), "剩余空间：1.500GB");
}

// An English player's directory window: the layout's Chinese prompt, the
// package's summary, the space and a question all in English, and the
// captioned pictures from the skin's English folder.
TEST_F(StageWindows, AnEnglishPlayerReadsEnglish)
{
    // Chosen as the program's start chooses it; Chinese again at the end, also on a failure.
    struct English {
        // The constructor and destructor switch the language, so an ASSERT that leaves the test
        // early still puts Chinese back for the tests after it.
        English() { Choose(Language::English); }
        ~English() { Choose(Language::Chinese); }
        static void Choose(Language language)
        {
            // The order matters: SkinLanguageFolder() depends on the language chosen, so asking
            // for it first would give the folder of the language being left. The two settings have
            // to change together, or texts and pictures would disagree.
            ChoosePlayerLanguage(language);
            CPaintManagerUI::SetResourceLanguageFolder(SkinLanguageFolder());
        }
    } english;
    CreateWindows();
    CBrowserDirWnd* wnd = DirectoryStageWnd();
    g_fakeFreeBytes = 1610612736;
    EXPECT_EQ(Text(wnd->GetControl("Desc")), "Choose where to install Orvane:");
    // The variant's own name stays as the service sent it; the words around it are the English
    // ones.
    EXPECT_EQ(Text(wnd->GetControl("Info")), "1.0.2 标准版, client size 1.000MB");
    EXPECT_TRUE(wnd->UpdateLeftSpace("/"));
    EXPECT_EQ(Text(wnd->GetControl("LeftSpace")), "Available: 1.500GB");
    // The kit looks in the skin's English folder first (UiKitTest shows the pictures it finds there).
    EXPECT_STREQ(SkinLanguageFolder(), "en");

    wnd->GetControl("DirEdit")->SetText((m_work / "fresh").string().c_str());
    wnd->ShowWindow(true, true);
    std::string asked;
    Scenario scenario;
    scenario
        .When(
            "the window", [&] { return Shown(wnd); },
            [&] { Click(wnd->GetHWND(), wnd->GetControl("StartBtn")); })
        .When(
            "the question", [] { return !OpenQuestion().empty(); },
            [&] {
                asked = OpenQuestion();
                // Declined, so the folder is not made and no download starts. The test ends with
                // the directory window.
                Answer(false);
            });
    EXPECT_TRUE(scenario.Run());
    EXPECT_EQ(asked, "The folder does not exist. Create it?");
}

TEST_F(StageWindows, FreeSpaceIsWhatTheUserMayStillWrite)
{
    if (!m_fixedDrive)
        GTEST_SKIP() << "the build directory is not on a fixed drive";
    // Takes out the fake source that SetUp put in, so the label shows figures of the real disk.
    // TearDown does the same for the tests that keep the fake.
    CBrowserDirWnd::SetFreeSpaceSource(nullptr);  // the disk's own figures
    CreateWindows();
    struct statvfs st {};
    ASSERT_EQ(statvfs(m_work.c_str(), &st), 0);
    // f_bavail counts the blocks an ordinary user may still take, f_bfree also those kept for
    // root; both are counted in units of f_frsize. The window has to show the first.
    const double available = double(st.f_bavail) * st.f_frsize;
    const double free = double(st.f_bfree) * st.f_frsize;
    ASSERT_TRUE(DirectoryStageWnd()->UpdateLeftSpace(m_work.c_str()));
    const std::string text = Text(DirectoryStageWnd()->GetControl("LeftSpace"));
    ASSERT_EQ(text.rfind("剩余空间：", 0), 0u) << text;
    const std::string figure = text.substr(strlen("剩余空间："));
    // Turns the label back into bytes. atof stops at the letters, so "1.500GB" gives 1.5 and is
    // multiplied by 1073741824. GB, MB and KB are looked for before plain bytes, since each of
    // them ends in B as well.
    const double unit = figure.find("GB") != std::string::npos   ? 1073741824.0
                        : figure.find("MB") != std::string::npos ? 1048576.0
                        : figure.find("KB") != std::string::npos ? 1024.0
                                                                 : 1.0;
    const double shown = atof(figure.c_str()) * unit;
    // Other programs write meanwhile: a per cent of slack.
    EXPECT_NEAR(shown, available, available / 100 + 1048576) << text;
    // The two figures can be told apart only if the reserved part is more than 2 % of the free
    // space, given the slack of about 1 % above. On a disk with a smaller reserve this second
    // check is left out.
    if (free - available > free / 50) {
        EXPECT_GT(std::abs(shown - free), free / 100)
            << "the blocks reserved for root were counted: " << text;
    }
}

TEST_F(StageWindows, StartChecksEverythingBeforeCreatingAnything)
{
    if (!m_fixedDrive)
        GTEST_SKIP() << "the build directory is not on a fixed drive";
    const std::string existing = (m_work / "existing").string();
    fs::create_directories(existing);
    const std::string fresh = (m_work / "fresh").string();  // missing folders are made here
    // A plain file in the middle of a path: the folder "afile/sub" can neither exist nor be made.
    std::ofstream(m_work.string() + "/afile") << "a file, not a folder";
    // The player's own folder, holding files of the names the game's archive has.
    const std::string players = (m_work / "players").string();
    fs::create_directories(players + "/config");
    std::ofstream(players + "/readme.txt") << "my notes";
    std::ofstream(players + "/config/client.ini") << "my settings";
    // Earlier installations: the game's start program, or this package's partial download.
    const std::string installed = (m_work / "installed").string();
    // The start program in its usual place marks the folder as holding a game, so Start asks to
    // replace the game instead of giving the warning about other files.
    fs::create_directories(installed + "/Orvane/bin");
    std::ofstream(installed + "/Orvane/bin/StartOrvane.exe") << "game";
    std::ofstream(installed + "/readme.txt") << "the game's";
    const std::string unfinished = (m_work / "unfinished").string();
    fs::create_directories(unfinished + "/bin");
    std::ofstream(unfinished + "/bin/StartOrvane.exe") << "game";
    // This package's own archive beside the game means an attempt that was not finished. Start
    // then goes on without a question, as the case for this folder expects.
    std::ofstream(unfinished + "/1.0.2标准版.zip") << "archive";
    const std::string replace =
        "目录中已经装有游戏，继续安装将替换其中的游戏文件，你改过的设置等也会被覆盖。\n是否继续?";
    const std::string partial = (m_work / "partial").string();
    fs::create_directories(partial);
    // The name a download in progress has: the archive's name with ".at" added. The folder is not
    // empty, but what it holds is this package's, so no question is asked.
    std::ofstream(partial + "/1.0.2标准版.zip.at") << "half";
    const std::string home = (m_work / "home").string();
    fs::create_directories(home);
    const std::string notEmpty = "目录中已有其他文件，同名文件将被覆盖。\n是否继续?";
    const std::string create = "下载路径不存在，是否创建新的文件夹?";
    struct Case {
        const char* what;
        std::string dir;
        // Compared with the 2097152 bytes the first variant needs: equal is enough, one byte less
        // is refused.
        uint64_t freeBytes;
        // The questions in the order they must appear, each with the answer given. An empty list
        // means Start has to go on without asking.
        std::vector<std::pair<std::string, bool>> questions;  // expected text, answer
        std::string archive;   // expected archive path; "" = the selection stays
        std::string created;   // a directory that must exist afterwards ("" none)
        // Looked up from the working directory of the test. "~" and "relative-new" therefore prove
        // that no folder was made under the name as it was typed.
        std::string absent;    // a path that must not exist afterwards
        bool byEnter = false;  // Enter in the folder box instead of the Start button
    } cases[] = {
        {"empty", "", 1u << 30, {{"请输入下载路径。", false}}, "", "", ""},
        {"missing, cancelled", fresh + "/new/level", 1u << 30, {{create, false}}, "", "", fresh + "/new"},
        {"missing, created",
         fresh + "/made/level",
         2097152,
         {{create, true}},
         fresh + "/made/level/1.0.2标准版.zip",
         fresh + "/made/level",
         ""},
        {"missing and too little space: nothing created",
         fresh + "/small/level",
         2097151,
         {{"磁盘空间不足。", false}},
         "",
         "",
         fresh + "/small"},
        {"under a file",
         m_work.string() + "/afile/sub",
         1u << 30,
         {{"当前路径错误，请修改路径。", false}},
         "",
         "",
         ""},
        {"exactly the free space", existing, 2097152, {}, existing + "/1.0.2标准版.zip", "", ""},
        {"one byte short", existing, 2097151, {{"磁盘空间不足。", false}}, "", "", ""},
        {"trailing separator", existing + "/", 1u << 30, {}, existing + "/1.0.2标准版.zip", "", ""},
        {"the player's files, cancelled",
         players,
         1u << 30,
         {{notEmpty, false}},
         "",
         "",
         players + "/1.0.2标准版.zip"},
        {"the player's files, agreed",
         players,
         1u << 30,
         {{notEmpty, true}},
         players + "/1.0.2标准版.zip",
         "",
         ""},
        {"an earlier installation, cancelled",
         installed,
         1u << 30,
         {{replace, false}},
         "",
         "",
         installed + "/1.0.2标准版.zip"},
        {"an earlier installation, agreed",
         installed,
         1u << 30,
         {{replace, true}},
         installed + "/1.0.2标准版.zip",
         "",
         ""},
        {"an earlier installation with this package's archive (an unfinished attempt)",
         unfinished,
         1u << 30,
         {},
         unfinished + "/1.0.2标准版.zip",
         "",
         ""},
        {"a partial download", partial, 1u << 30, {}, partial + "/1.0.2标准版.zip", "", ""},
        {"home folder",
         "~/Games/Orvane",
         1u << 30,
         {{create, true}},
         home + "/Games/Orvane/1.0.2标准版.zip",
         home + "/Games/Orvane",
         "~"},
        {"relative",
         "relative-new/x",
         1u << 30,
         {{"请输入完整路径，如 ~/Games/Orvane。", false}},
         "",
         "",
         "relative-new"},
        {"Enter in the folder box", existing, 2097152, {}, existing + "/1.0.2标准版.zip", "", "", true},
        {"relative, Enter in the folder box",
         "relative-new/y",
         1u << 30,
         {{"请输入完整路径，如 ~/Games/Orvane。", false}},
         "",
         "",
         "relative-new",
         true},
        {"a pasted line break",
         existing + "\n/sub",
         1u << 30,
         {{"路径中不能有换行等控制字符，请修改路径。", false}},
         "",
         "",
         existing + "\n"},
        {"a tab",
         fresh + "/tab\there",
         1u << 30,
         {{"路径中不能有换行等控制字符，请修改路径。", false}},
         "",
         "",
         fresh + "/tab\there"},
        // The folders made and the paths handed on are the ones meant.
        {"dot, dot-dot and double separators",
         fresh + "/./dots//a/../b/.",
         1u << 30,
         {{create, true}},
         fresh + "/dots/b/1.0.2标准版.zip",
         fresh + "/dots/b",
         fresh + "/dots/a"},
        {"dot-dot above the root",
         "/../../" + existing.substr(1),
         2097152,
         {},
         existing + "/1.0.2标准版.zip",
         "",
         ""},
        {"not a fixed drive",
         "/dev/shm/orvane-stage-test/",
         1u << 30,
         {{"请选择本机硬盘上的文件夹。", false}},
         "",
         "",
         "/dev/shm/orvane-stage-test"},
    };
    // The "~" case must end in a folder this test owns, so HOME points into m_work while the cases
    // run. Both this and the working directory belong to the whole process and are put back after
    // the loop.
    const std::string savedHome = g_home;
    setenv("HOME", home.c_str(), 1);
    // An empty folder of its own as the working directory: a relative path that was followed by
    // mistake would create its folders here, where the check for absent finds them and TearDown
    // removes them.
    fs::create_directories(m_work / "cwd");
    fs::path savedCwd = fs::current_path();
    fs::current_path(m_work / "cwd");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CreateWindows();
        // Set after the windows exist and before Start is pressed, because Start compares the need
        // with the free space at that moment.
        g_fakeFreeBytes = c.freeBytes;
        CBrowserDirWnd* wnd = DirectoryStageWnd();
        wnd->GetControl("DirEdit")->SetText(c.dir.c_str());
        wnd->ShowWindow(true, true);
        std::vector<std::string> asked;
        Scenario scenario;
        scenario.When(
            "the window is on the screen", [&] { return Shown(wnd); },
            [&] {
                if (!c.byEnter) {
                    Click(wnd->GetHWND(), wnd->GetControl("StartBtn"));
                    return;
                }
                // Two kinds of focus are needed: the window must get the keys from the X server,
                // and within the window the kit must pass them to the folder box. The pump lets
                // both take effect before Return is sent.
                guitest::FocusForKeys(wnd->GetHWND());
                dynamic_cast<CEditUI*>(wnd->GetControl("DirEdit"))->SetFocus();
                guitest::Pump(50);
                guitest::Xdo("key Return");
            });
        for (const auto& question : c.questions) {
            // The lambdas refer to question, c and asked. The questions live in the cases array,
            // which outlasts the scenario's run, so the references stay good after this loop has
            // moved on.
            scenario.When(
                "the question " + question.first, [] { return !OpenQuestion().empty(); },
                [&] {
                    asked.push_back(OpenQuestion());
                    // The first number is the index of the case, the second counts the questions
                    // of this case from 1, since the text was added to asked just before.
                    Shot("directory-" + std::to_string(&c - cases) + "-" + std::to_string(asked.size()));
                    Answer(question.second);
                });
        }
        if (c.archive.empty()) {
            // Nothing further happens: give the click time to be handled.
            auto until = std::make_shared<std::chrono::steady_clock::time_point>();
            // The second is counted from the step after the last answer, not from the building of
            // the script, so the time is set inside the step.
            scenario.Do("wait",
                        [until] { *until = std::chrono::steady_clock::now() + std::chrono::seconds(1); });
            scenario.When("a second passed", [until] {
                // Also waits for the screen to be free of questions. An additional question that
                // no step answers keeps this from holding, and the scenario ends in a timeout
                // instead of passing unnoticed.
                return std::chrono::steady_clock::now() > *until && OpenQuestion().empty();
            });
        } else {
            scenario.When("the download stage", [] { return Shown(DownloadStageWnd()); });
        }
        EXPECT_TRUE(scenario.Run());
        std::vector<std::string> expected;
        for (const auto& question : c.questions)
            expected.push_back(question.first);
        // Compares the whole list, so a wrong text, a wrong order and a missing question all show
        // here.
        EXPECT_EQ(asked, expected);
        if (c.archive.empty()) {
            EXPECT_TRUE(Shown(wnd));
            EXPECT_FALSE(Shown(DownloadStageWnd()));
            EXPECT_EQ(DownloadStageWnd()->archivePath, "");
        } else {
            EXPECT_FALSE(Shown(wnd));
            // The path is the cleaned one: "fresh/./dots//a/../b/." hands on "fresh/dots/b/" and
            // the archive's name, and a ".." above the root stays at the root.
            EXPECT_EQ(DownloadStageWnd()->archivePath, c.archive);
            EXPECT_EQ(DownloadStageWnd()->packageName, "1.0.2标准版");
        }
        if (!c.created.empty()) {
            EXPECT_TRUE(fs::is_directory(c.created));
        }
        if (!c.absent.empty()) {
            EXPECT_FALSE(fs::exists(c.absent));
        }
        // Nothing of the player's is touched by the checks.
        EXPECT_EQ(ReadFile(players + "/readme.txt"), "my notes");
        EXPECT_EQ(ReadFile(players + "/config/client.ini"), "my settings");
        EXPECT_EQ(Settings("Dir"), "<none>");  // Start writes nothing
        DestroyWindows();
        // The archive is missing on the mirror, so a started download fails in its own time. The
        // next case may use the same folder, so the task has to be gone first.
        WaitEngineIdle(std::chrono::seconds(10));
    }
    // Put back before TearDown removes m_work, which holds the folder left here. SetUp of the next
    // test builds its work folder from the current one, so that has to be the old one again.
    fs::current_path(savedCwd);
    setenv("HOME", savedHome.c_str(), 1);
}

// The running user may not write in the folder (a read-only disk, a folder
// of another user's): said as that, not as a wrong path. Run as root, the
// windows' thread (this one) takes another user's identity for the Start,
// since root may write anywhere.
TEST_F(StageWindows, FolderThatCannotBeWrittenIsToldSo)
{
    if (!m_fixedDrive)
        GTEST_SKIP() << "the build directory is not on a fixed drive";
    const fs::path readOnly = m_work / "read-only";
    fs::create_directories(readOnly);
    // Read and enter for everyone, write for no one. That stops an ordinary user; root is not
    // bound by it, hence the change of identity below.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const bool asRoot = geteuid() == 0;
    constexpr long kNobody = 65534;
    struct Case {
        const char* what;
        std::string dir;
    } cases[] = {
        {"the folder itself", readOnly.string()},
        {"a folder to be made in it", (readOnly / "new" / "level").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The windows are made before the identity changes, so only Start runs as the other user.
        CreateWindows();
        CBrowserDirWnd* wnd = DirectoryStageWnd();
        wnd->GetControl("DirEdit")->SetText(c.dir.c_str());
        wnd->ShowWindow(true, true);
        std::string notice;
        Scenario scenario;
        scenario
            .When(
                "the window", [&] { return Shown(wnd); },
                [&] {
                    // This thread alone (the raw call, not the process-wide wrapper).
                    if (asRoot) {
                        // Changes the effective id alone; -1 leaves the real and the saved one as
                        // they are. Since those stay root's, the thread may take the effective id
                        // 0 again in the next step.
                        ASSERT_EQ(syscall(SYS_setresuid, -1L, kNobody, -1L), 0);
                    }
                    Click(wnd->GetHWND(), wnd->GetControl("StartBtn"));
                })
            .When(
                "the notice", [] { return !OpenQuestion().empty(); },
                [&] {
                    if (asRoot) {
                        // Taken back as soon as the notice is up: Start has judged the folder by
                        // then, and what follows should run with the rights the test began with.
                        ASSERT_EQ(syscall(SYS_setresuid, -1L, 0L, -1L), 0);
                    }
                    notice = OpenQuestion();
                    Shot("directory-not-writable");
                    EXPECT_TRUE(OpenQuestionFits()) << OpenQuestion();
                    Answer(true);
                })
            .When("the notice closed", [] { return OpenQuestion().empty(); });
        EXPECT_TRUE(scenario.Run());
        // Repeats the change back for the case that the notice did not appear and its step was not
        // run. Otherwise this thread would go on as the other user, through the next case and
        // TearDown. If the id is already 0 the call changes nothing.
        if (asRoot)
            syscall(SYS_setresuid, -1L, 0L, -1L);
        EXPECT_EQ(notice, "无法写入此文件夹（磁盘或文件夹是只读的），请换一个路径。");
        EXPECT_TRUE(Shown(wnd));
        // The second case asks for two new levels inside the folder; not even the first of them
        // may be left behind.
        EXPECT_FALSE(fs::exists(readOnly / "new"));
        DestroyWindows();
    }
    fs::permissions(readOnly, fs::perms::owner_all);
}

// Start checks the manifest of the variant shown; a choice made meanwhile
// (a slow manifest server) cannot swap the variant under it: the choice is
// locked, the waiting text stays, and the variant shown is the one fetched.
TEST_F(StageWindows, VariantChoiceIsLockedWhileItsManifestIsChecked)
{
    if (!m_fixedDrive)
        GTEST_SKIP() << "the build directory is not on a fixed drive";
    SetRequireSignedPackages(true);
    const std::string archive(100000, 'a');
    // Publishes both variants completely, each with a manifest and its signature, so that the
    // other variant could be installed too if the choice were not locked. The count at the end
    // shows that its manifest was not asked for.
    for (const char* variant : {"完整版", "精简版"}) {
        const std::string path =
            std::string("/locked-") + (variant == std::string("完整版") ? "full" : "lite");
        const std::string xml =
            ManifestXml(ManifestOf(archive, "1.0.3", variant, 65536, {g_mirror->Url(path + ".zip")}));
        g_mirror->AddData(path + ".meta4", xml);
        g_mirror->AddData(path + ".meta4.minisig", m_publisher.Sign(xml));
    }
    // The full variant's manifest is answered once the test changed the choice.
    auto answer = std::make_shared<std::atomic<bool>>(false);
    MirrorFault slow;
    slow.holdUntil = [answer] { return answer->load(); };
    // Only the manifest is held back; the package information and the archives are answered at
    // once. The check started by Start stays open until the step below releases it.
    g_mirror->SetFault("/locked-full.meta4", slow);
    const std::string size = std::to_string(archive.size());
    Variant full{"完整版", "1.0.3", size, "1048576", Md5Hex(archive), g_mirror->Url("/locked-full.zip")};
    full.manifest = g_mirror->Url("/locked-full.meta4");
    Variant lite{"精简版", "1.0.3", size, "1048576", Md5Hex(archive), g_mirror->Url("/locked-lite.zip")};
    lite.manifest = g_mirror->Url("/locked-lite.meta4");
    SetReply({full, lite});
    const fs::path dir = m_work / "locked";
    fs::create_directories(dir);
    CreateWindows();
    CBrowserDirWnd* wnd = DirectoryStageWnd();
    wnd->GetControl("DirEdit")->SetText(dir.string().c_str());
    wnd->ShowWindow(true, true);
    // False for a missing control too, so the check that the first option is selected also proves
    // that it exists.
    auto selected = [wnd](const char* name) {
        auto* option = dynamic_cast<COptionUI*>(wnd->GetControl(name));
        return option && option->IsSelected();
    };
    CControlUI* edit = wnd->GetControl("DirEdit");
    Scenario scenario;
    scenario
        .When(
            "the selection", [&] { return Shown(wnd); },
            [&] { Click(wnd->GetHWND(), wnd->GetControl("StartBtn")); })
        .When(
            "the manifest asked for",
            [&] { return wnd->IsTrustCheckRunning() && g_mirror->Stats("/locked-full.meta4").gets > 0; },
            [&] {
                // Pressed while the check runs. Whether the click was ignored or has not been
                // handled yet looks the same from outside, which is why the click on the folder
                // box follows: events are handled in order.
                Click(wnd->GetHWND(), wnd->GetControl("VersionCk2"));
                // A click after it: once the folder box has the focus, the
                // click on the option was handled before.
                Click(wnd->GetHWND(), edit);
            })
        .When(
            "the click on the other variant handled", [&] { return edit->GetManager()->GetFocus() == edit; },
            [&] {
                // Still the first variant, although the click on the second has been handled by
                // now.
                EXPECT_TRUE(selected("VersionCk1"));
                EXPECT_FALSE(selected("VersionCk2"));
                EXPECT_EQ(Text(wnd->GetControl("Info")), PackageTrustWaitingText());
                Shot("variant-locked");
                // A second Start says again that the check runs.
                Click(wnd->GetHWND(), wnd->GetControl("StartBtn"));
                // Released only after the second press of Start was sent, so that press too falls
                // into the time of the running check.
                answer->store(true);
            })
        .When("the download stage", [] { return Shown(DownloadStageWnd()); });
    EXPECT_TRUE(scenario.Run());
    g_mirror->ClearFault("/locked-full.meta4");
    EXPECT_EQ(DownloadStageWnd()->packageName, "1.0.3完整版");
    EXPECT_EQ(DownloadStageWnd()->packageUrl, g_mirror->Url("/locked-full.zip"));
    // 100000 / 1024 is 97.65625, shown as 97.656KB. The waiting text has given way to the summary
    // of the variant whose manifest was checked.
    EXPECT_EQ(Text(wnd->GetControl("Info")), "1.0.3完整版，客户端大小97.656KB");
    EXPECT_EQ(Settings("Ver"), "0");
    // The manifest of the second variant was not even asked for, so the click neither changed the
    // variant nor started a check of its own.
    EXPECT_EQ(g_mirror->Stats("/locked-lite.meta4").gets, 0);
}

// The folder box selects its text when it takes the keyboard; once Tab
// moved on, it shows no selection, as the system's own boxes do.
TEST_F(StageWindows, FolderBoxShowsNoSelectionWithoutTheFocus)
{
    CreateWindows();
    CBrowserDirWnd* wnd = DirectoryStageWnd();
    CControlUI* edit = wnd->GetControl("DirEdit");
    wnd->ShowWindow(true, true);
    ASSERT_TRUE(guitest::PumpUntil([&] { return Shown(wnd); }));
    guitest::FocusForKeys(wnd->GetHWND());
    // Goes to the GTK entry below the kit's edit box, because the selection is kept there and the
    // kit's control does not tell of it.
    GtkWidget* entry = EntryIn(uikit::FindRec(wnd->GetHWND())->window);
    ASSERT_NE(entry, nullptr);
    dynamic_cast<CEditUI*>(edit)->SetFocus();
    // Selects the whole text explicitly (-1 means up to the end), so there is a selection to lose
    // whether or not taking the focus made one.
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
    ASSERT_TRUE(guitest::PumpUntil([&] { return edit->GetManager()->GetFocus() == edit; }));
    guitest::Xdo("key Tab");
    EXPECT_TRUE(guitest::PumpUntil([&] { return edit->GetManager()->GetFocus() != edit; }));
    Shot("directory-tab-from-folder");
    // Returns true only if something is selected; the two null pointers say that the ends of the
    // selection are not wanted.
    EXPECT_FALSE(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), nullptr, nullptr));
    EXPECT_EQ(Text(edit), g_home + "/Games/Orvane");
}

// A pasted line break would split the settings file's line in two.
TEST_F(StageWindows, TheFolderBoxWritesNoControlCharactersIntoTheSettings)
{
    CreateWindows();
    CBrowserDirWnd* wnd = DirectoryStageWnd();
    CControlUI* edit = wnd->GetControl("DirEdit");
    // The notification is handed to OnNotify directly, so the test is about what the window does
    // with a text and not about how the kit notices typing.
    TNotifyUI changed;
    changed.sType = "textchanged";
    changed.pSender = edit;
    // Written as it stands, the first text would put a section header and "Ver=7" on lines of
    // their own in the file. The check of Ver at the end shows that this value did not get in.
    for (const char* text : {"/games/a\n[UserData]\nVer=7", "/games/\tb"}) {
        edit->SetText(text);
        wnd->OnNotify(changed);
        EXPECT_EQ(Settings("Dir"), "<none>") << text;
    }
    // A clean text is written at once, although the folder does not exist. That shows the two
    // texts before were left out for their characters and not for being unknown folders.
    edit->SetText("/games/c");
    wnd->OnNotify(changed);
    EXPECT_EQ(Settings("Dir"), "/games/c");
    EXPECT_EQ(Settings("Ver"), "0");
}

TEST_F(StageWindows, ArchiveNameFromTheServiceStaysInTheInstallDirectory)
{
    if (!m_fixedDrive)
        GTEST_SKIP() << "the build directory is not on a fixed drive";
    // The version becomes part of the archive's name, and this one would lead two folders up. Each
    // slash is replaced by an underscore, so "../../x" becomes ".._.._x" and the file stays in the
    // chosen folder.
    SetReply({{"标准版", "../../x", "1", "1", kSomeMd5, g_mirror->Url("/missing.zip")}});
    CreateWindows();
    CBrowserDirWnd* wnd = DirectoryStageWnd();
    const std::string dir = m_work.string() + "/";
    wnd->GetControl("DirEdit")->SetText(dir.c_str());
    wnd->ShowWindow(true, true);
    Scenario scenario;
    scenario
        .When(
            "the selection", [&] { return Shown(wnd); },
            [&] { Click(wnd->GetHWND(), wnd->GetControl("StartBtn")); })
        .When("the download stage", [] { return Shown(DownloadStageWnd()); });
    EXPECT_TRUE(scenario.Run());
    EXPECT_EQ(DownloadStageWnd()->archivePath, dir + ".._.._x标准版.zip");
}

// ---- download -------------------------------------------------------------------------------

TEST(DownloadTexts, SpeedAtEveryStep)
{
    // Pairs of neighbours around each change of format. Below 1024 whole bytes are shown; then two
    // decimals below 10, one below 100, none from 100 on. M begins at four fifths of 1024^2:
    // 838860 gives 0.80M/s, while 838859 is still 819K/s. 10239 / 1024 is 9.999, which rounds to
    // 10.00 within the two-decimal format. The largest value, 4095.999..., is cut to 4095.
    struct Case {
        uint32_t v;
        const char* text;
    } cases[] = {
        {0, "0B/s"},           {1023, "1023B/s"},     {1024, "1.00K/s"},        {10239, "10.00K/s"},
        {10240, "10.0K/s"},    {102400, "100K/s"},    {838859, "819K/s"},       {838860, "0.80M/s"},
        {10485760, "10.0M/s"}, {104857600, "100M/s"}, {4294967295u, "4095M/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatSpeed(c.v), c.text) << c.v;
}

TEST_F(StageWindows, DownloadReportsDriveTheWindow)
{
    CreateWindows();
    CDownloadWnd* wnd = DownloadStageWnd();
    wnd->ShowWindow(true, true);
    // Stands in for the engine: fills a DownloadProgress and calls the function the engine reports
    // to. The controls may follow later, so the steps wait for the new text instead of reading it
    // right after a report.
    auto report = [](int32_t status, uint64_t left, int64_t total, double speed, const char* text = "") {
        DownloadProgress progress;
        progress.status = status;
        progress.leftSize = left;
        progress.totalSize = total;
        progress.speed = speed;
        // With its code and detail, as the engine reports a reason.
        Reason code = Reason::NoReason;
        std::string detail;
        if (ReasonOfText(text, &code, &detail))
            progress.SetReason(EngineReason(code, detail));
        // Assigned last, so the report carries the words passed in, whatever the lines before have
        // put there.
        progress.text = text;
        CDownloadWnd::OnDownloadProgress(&progress);
    };
    auto desc = [wnd] { return Text(wnd->GetControl("ProgressDesc")); };
    auto speed = [wnd] { return Text(wnd->GetControl("SpeedDesc")); };
    auto bar = [wnd] { return dynamic_cast<CProgressUI*>(wnd->GetControl("Progress"))->GetValue(); };

    Scenario scenario;
    // A mirror that does not have the file: the engine cannot learn its size.
    scenario
        .Do("start",
            [wnd] {
                // Without a digest (the empty last argument) and with an address the mirror does
                // not know: the first failure comes from a real download, the reports after it are
                // made up here.
                wnd->PrepareDownload("1.0.2标准版", "/nonexistent-dir/", g_mirror->Url("/none.zip").c_str(),
                                     "");
            })
        .When(
            "the failure", [&] { return speed().rfind("获取补丁包大小失败", 0) == 0; },
            [&] {
                // The player can try again.
                EXPECT_TRUE(Visible(wnd->GetControl("ContinueBtn")));
                EXPECT_FALSE(Visible(wnd->GetControl("StopBtn")));
            })
        .When(
            "the engine let the task go", [] { return GetRegisteredTaskCount() == 0; },
            [&] { report(Downloading, 400, 10000, 1024); })
        .When(
            "progress", [&] { return desc() == "1.0.2标准版，9.375KB/9.766KB，96.0%"; },
            [&] {
                // Of 10000 bytes 400 are missing: 9600 / 1024 is 9.375KB, 10000 / 1024 is 9.766KB,
                // and 9600 of 10000 are 96.0 %. At 1024 bytes a second the rest takes less than
                // one second, hence 00:00:00.
                EXPECT_EQ(speed(), "1.00K/s，剩余时间00:00:00");
                EXPECT_EQ(bar(), 96);
                EXPECT_STREQ(g_nidTray.szTip, "进度：96.0%\n下载速度：1.00K/s");
                report(Downloading, 4, 10000, 0.5);
            })
        .When(
            "99.96 percent", [&] { return desc().find("99.9%") != std::string::npos; },
            [&] {
                // 9996 of 10000 bytes are 99.96 %, shown as 99.9 with the bar at 99. The figures
                // are cut, not rounded, so 100 appears only when nothing is left.
                EXPECT_EQ(bar(), 99);
                EXPECT_EQ(speed(), "0B/s，剩余时间未知");  // nothing arrives: no time can be told
                // 360000 bytes at one byte a second take 360000 s, that is 100 hours. The hours
                // may grow to three digits; they do not start over after 24 or 99.
                report(Downloading, 360000, 0, 1.0);       // size 0 counts as 1 byte
            })
        .When(
            "a long time left", [&] { return speed() == "1B/s，剩余时间100:00:00"; },
            [&] { report(Downloading, 0, 5000, 2048); })
        .When(
            "all done", [&] { return bar() == 100; }, [&] { report(Failed, 5, 5000, 0); })
        .When(
            "failed with a known size", [&] { return speed() == "下载失败"; },
            [&] {
                EXPECT_STREQ(g_nidTray.szTip, "点击打开下载器");
                // A marker text: whether a report sets the tip back can be seen only if the tip
                // held something else before. Status 9 is none of the known ones and has to leave
                // the rest of the window alone.
                SetTrayTip("x");
                report(9, 1, 2, 3);
            })
        .When(
            "an unknown status only resets the tip",
            [&] { return std::string(g_nidTray.szTip) == "点击打开下载器"; },
            [&] {
                EXPECT_EQ(speed(), "下载失败");
                report(Stopped, 1, 2, 3);
            })
        .When(
            "stopped", [&] { return speed() == "暂停中"; },
            [&] {
                // The report spoke of 1 byte left of 2, which would be 50 %. The bar is still at
                // 100 from the report that nothing was left.
                EXPECT_FALSE(Visible(wnd->GetControl("StopBtn")));
                EXPECT_TRUE(Visible(wnd->GetControl("ContinueBtn")));
                EXPECT_EQ(bar(), 100);  // frozen at the last report
                // The marker again, this time to stay: Ended may not touch the tip, and the steps
                // after it check that.
                SetTrayTip("x");
                report(Ended, 1, 2, 3);
            })
        .Do("ended changes nothing", [&] {})
        .When(
            "a moment", [&] { return true; }, [&] { EXPECT_STREQ(g_nidTray.szTip, "x"); });
    // The reason the engine gives, beside the Part's texts; Continue stays.
    // The size's words only where nothing gave the size (sizeGiven -1: the
    // package information named none).
    struct Reason {
        // From here on Reason names this struct. The report lambda above still means the engine's
        // code of that name, since names are looked up where they are written.
        int32_t status;
        int64_t total;
        const char* engineText;
        const char* shown;
        int64_t sizeGiven = -1;
    } reasons[] = {
        {Stopped, 5000, "connection refused", "暂停中（无法连接服务器）"},
        {Stopped, 5000, "HTTP 503", "暂停中（服务器返回错误503）"},
        {Stopped, 5000, "no space left: writing /games/x.zip.at", "暂停中（磁盘空间不足）"},
        {Failed, -1, "host not found", "获取补丁包大小失败（找不到服务器）"},
        {Failed, -1, "HTTP 404", "下载失败（服务器返回错误404）", 5000},
        {Failed, -1, "another download into this file is running: /games/x.zip",
         "下载失败（另一个下载正在写入此文件）"},
        {Failed, -1, "cannot write file: Read-only file system: /games/x.zip.at", "下载失败（无法写入文件）"},
        // The engine cannot create its data file.
        {Failed, 5000, "cannot write file: Permission denied", "下载失败（无法写入文件）"},
        {Stopped, 5000, "", "暂停中"},
    };
    for (const Reason& r : reasons) {
        scenario
            .Do(std::string("report ") + r.engineText,
                [&] {
                    // packageSize tells the window whether the size was known before the download.
                    // With -1 and an unknown total, "host not found" reads as a failure to get the
                    // size; with 5000 an HTTP 404 reads as a failed download. Troubles with the
                    // local file read as a failed download even without a size.
                    wnd->packageSize = r.sizeGiven;
                    report(r.status, 5, r.total, 0, r.engineText);
                })
            .When(
                r.shown, [&] { return speed() == r.shown; },
                [&] {
                    EXPECT_TRUE(Visible(wnd->GetControl("ContinueBtn")));
                    EXPECT_FALSE(Visible(wnd->GetControl("StopBtn")));
                });
    }
    // The task's last report follows at once; the reason stays.
    scenario
        .Do("stopped and ended",
            [&] {
                // Both reports are made within one step, with no turn of the loop between them.
                // The second has no reason, and the window must not let it wipe out the first
                // one's.
                report(Stopped, 5, 5000, 0, "timed out");
                report(Ended, 5, 5000, 0);
            })
        .When("the reason", [&] { return speed() == "暂停中（服务器无响应）"; });
    EXPECT_TRUE(scenario.Run());
}

// Another installer holds the archive (it lost no lock: it runs the
// download): Continue is offered while it may still stop halfway, and no
// longer once it finished the download, which the window then says.
TEST_F(StageWindows, DownloadFinishedByAnotherInstallerEndsContinue)
{
    const fs::path dir = m_work / "busy";
    fs::create_directories(dir);
    const std::string archive = (dir / "1.0.2标准版.zip").string();
    g_mirror->AddData("/busy.zip", std::string(50000, 'b'));
    // The other installer's download: its data file, locked as the engine locks it.
    const int other = open((archive + ".at").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(other, 0);
    // A flock lock belongs to the open file, not to the process. The engine opens the data file a
    // second time and is therefore refused here just as it would be by another program's lock.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    CreateWindows();
    CDownloadWnd* wnd = DownloadStageWnd();
    wnd->ShowWindow(true, true);
    wnd->packageSize = 50000;
    auto speed = [wnd] { return Text(wnd->GetControl("SpeedDesc")); };
    Scenario scenario;
    scenario
        .Do("start",
            [&] {
                wnd->PrepareDownload("1.0.2标准版", (dir.string() + "/").c_str(),
                                     g_mirror->Url("/busy.zip").c_str(), "");
            })
        .When(
            "the other installer's download",
            [&] { return speed() == "下载失败（另一个下载正在写入此文件）"; },
            [&] {
                EXPECT_TRUE(Visible(wnd->GetControl("ContinueBtn")));
                // It finishes: its data file becomes the archive.
                fs::rename(archive + ".at", archive);
                // Closed, and so unlocked, only after the rename. The other way round there would
                // be a moment with an unlocked data file still in place, which a new attempt could
                // take over.
                close(other);
            })
        .When(
            "its end noticed", [&] { return speed() == PlayerText(TextId::DownloadDoneElsewhere); },
            [] { Shot("download-done-elsewhere"); });
    EXPECT_TRUE(scenario.Run());
    EXPECT_FALSE(Visible(wnd->GetControl("ContinueBtn")));
    EXPECT_FALSE(Visible(wnd->GetControl("StopBtn")));
    // Not one byte range of the archive was requested: neither the refused start nor the time of
    // waiting led to a download.
    EXPECT_EQ(g_mirror->Stats("/busy.zip").gets, 0);
    EXPECT_EQ(ReadFile(archive), "");  // the other installer's file, untouched
}

// The first Tab goes to the window's own action, and its focus frame shows.
TEST_F(StageWindows, FirstTabOnTheDownloadWindowGoesToPause)
{
    CreateWindows();
    CDownloadWnd* wnd = DownloadStageWnd();
    wnd->ShowWindow(true, true);
    CControlUI* pause = wnd->GetControl("StopBtn");
    ASSERT_NE(pause, nullptr);
    ASSERT_TRUE(guitest::PumpUntil([&] { return Shown(wnd); }));
    guitest::FocusForKeys(wnd->GetHWND());
    // Nothing has the kit's focus yet, so the Tab has to choose a first control itself. With a
    // focus already set, the key would test the step to the next control instead.
    EXPECT_EQ(pause->GetManager()->GetFocus(), nullptr);
    guitest::Xdo("key Tab");
    // Waits for any control to get the focus and compares afterwards. If the wrong one gets it,
    // the test fails at once on the comparison instead of waiting out the time.
    EXPECT_TRUE(guitest::PumpUntil([&] { return pause->GetManager()->GetFocus() != nullptr; }));
    EXPECT_EQ(pause->GetManager()->GetFocus(), pause);
    Shot("download-tab-focus");
}

TEST(DownloadTexts, ReasonsInThePlayersWords)
{
    // The engine's texts begin with a fixed phrase, often followed by a colon and a detail such as
    // a path or an address. The player gets words for the phrase, without the detail. Two details
    // count all the same: the number after an HTTP status, and a refused permission behind "cannot
    // write". A phrase that is not known gets a general text.
    struct Case {
        std::string engineText;
        const char* words;
    } cases[] = {
        {"", ""},
        {std::string(kReasonHttpStatus) + "404", "服务器返回错误404"},
        {"HTTP 500 from http://mirror/x", "服务器返回错误500"},
        {kReasonConnectionRefused, "无法连接服务器"},
        {kReasonHostNotFound, "找不到服务器"},
        {kReasonTimedOut, "服务器无响应"},
        {std::string(kReasonNetwork) + ": SSL connect error", "网络错误"},
        {kReasonBadAnswer, "服务器返回的数据有误"},
        {kReasonFileChanged, "服务器上的文件已更新"},
        {kReasonNoSpace, "磁盘空间不足"},
        {std::string(kReasonCannotWrite) + ": Read-only file system", "无法写入文件"},
        {std::string(kReasonCannotWrite) + ": " + kReasonPermission + ": /games/x.zip.at", "没有写入权限"},
        {std::string(kReasonTargetBusy) + ": /games/x.zip", "另一个下载正在写入此文件"},
        {std::string(kReasonMirrorsDiffer) + ": http://m/x has 5 bytes, another mirror 4",
         "各下载服务器上的文件不一致"},
        {std::string(kReasonCannotResume) + ": http://m/x", "服务器连接中断且不支持续传"},
        {std::string(kReasonTooManyRedirects) + ": http://m/x", "重定向次数过多"},
        {std::string(kReasonBadRedirect) + ": http://m/x", "重定向到不支持的地址"},
        {std::string(kReasonNoSize) + ": http://m/x", "服务器未提供文件大小"},
        {std::string(kReasonWrongRange) + ": http://m/x", "服务器返回的数据范围有误"},
        {std::string(kReasonTooSlow) + ": http://m/x", "下载服务器速度过慢"},
        {std::string(kReasonDataFileChanged) + ": /games/x.zip.at", "下载的文件被其他程序改动"},
        {std::string(kReasonInsecureRedirect) + ": https://m/x", "重定向到不安全的地址"},
        {std::string(kReasonSecureConnection) + ": https://m/x (redirected from http://m/y)",
         "无法与下载服务器建立安全连接"},
        {"something new", "下载出错"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DownloadReasonText(c.engineText), c.words) << c.engineText;
    // A Downloading report's note: the wait a busy server asked for.
    EXPECT_EQ(DownloadNoteText(std::string(kReportAskedWait) + " 30 s"), "服务器繁忙，30秒后继续");
    EXPECT_EQ(DownloadNoteText(""), "");
}

TEST_F(StageWindows, FailedDownloadCanBeStartedAgain)
{
    const std::string data = TestMirror::Generate(300000, 5);
    g_mirror->AddData("/later.zip", data);
    // The file is registered on the mirror, but its path answers 404 until the fault is cleared.
    // Both attempts therefore use the same address, as Continue does.
    MirrorFault missing;
    missing.status = 404;
    g_mirror->SetFault("/later.zip", missing);
    std::string digest;
    {
        // FileMd5Hex reads a file, so the bytes are written out for a moment. The copy is removed
        // again before the windows exist, because m_work also serves as the install folder.
        const std::string copy = (m_work / "copy").string();
        std::ofstream(copy, std::ios::binary) << data;
        digest = FileMd5Hex(copy.c_str());
        fs::remove(copy);
    }
    CreateWindows();
    CDownloadWnd* wnd = DownloadStageWnd();
    const std::string dir = m_work.string() + "/";
    auto speed = [wnd] { return Text(wnd->GetControl("SpeedDesc")); };
    Scenario scenario;
    scenario
        .Do("start",
            [&] {
                wnd->ShowWindow(true, true);
                wnd->PrepareDownload("later", dir.c_str(), g_mirror->Url("/later.zip").c_str(),
                                     digest.c_str());
            })
        .When(
            "the failure", [&] { return Visible(wnd->GetControl("ContinueBtn")); },
            [&] {
                // Checks the start of the text only; the reason behind it is the subject of
                // another test.
                EXPECT_EQ(speed().rfind("获取补丁包大小失败", 0), 0u) << speed();
                g_mirror->ClearFault("/later.zip");  // the mirror has the file now
                Click(wnd->GetHWND(), wnd->GetControl("ContinueBtn"));
            })
        .When("verified and on to extraction", [] { return Shown(UnzipStageWnd()); });
    EXPECT_TRUE(scenario.Run(true, 60));
    // The data is no archive, so the extraction cannot use it. Reaching the extraction window
    // already proves that the digest matched, and the file is still there to be compared.
    EXPECT_EQ(ReadFile(dir + "later.zip"), data);
}

// Away from the windows (the group in the tray or minimised) the player
// hears from the desktop when a long step ends, and a click on the notice
// brings the group back.
TEST_F(StageWindows, StepsEndingWhileAwayAreNoticedAndTheNoticeRestores)
{
    // A session bus of the test's own: notices go there and not to the desktop of whoever runs the
    // tests. The address is put into the environment before the windows are made, so that it is
    // there when the first notice is sent.
    session::SessionBus bus;
    ASSERT_TRUE(bus.Ready());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    TempDir records;
    const std::string record = records / "notices.txt";
    // Plays the desktop's part: it takes the notices, writes each to the file and, because of
    // --click, answers with a click.
    driver::Child recorder(
        {"/usr/bin/python3", ORVANE_TEST_SOURCE_DIR "/notification_recorder.py", record, "--click"},
        {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
    // The file appears once the recorder is running. Without this wait the first notice could be
    // sent while nobody on the bus takes it.
    ASSERT_TRUE(driver::WaitFor([&] { return std::ifstream(record).good(); }, 10000));

    const std::string data = TestMirror::Generate(300000, 6);
    g_mirror->AddData("/away.zip", data);
    MirrorFault missing;
    missing.status = 404;
    g_mirror->SetFault("/away.zip", missing);
    const std::string copy = (m_work / "copy").string();
    std::ofstream(copy, std::ios::binary) << data;
    const std::string digest = FileMd5Hex(copy.c_str());
    fs::remove(copy);
    CreateWindows();
    CDownloadWnd* wnd = DownloadStageWnd();
    const std::string dir = m_work.string() + "/";
    Scenario scenario;
    scenario
        .Do("start, then away",
            [&] {
                wnd->ShowWindow(true, true);
                // Marks the group of windows as put away in the tray. The window itself stays on
                // the screen, so the test can still press its buttons.
                g_bTrayIcon = 1;
                wnd->PrepareDownload("away", dir.c_str(), g_mirror->Url("/away.zip").c_str(), digest.c_str());
            })
        .When(
            "the failure noticed and the notice clicked", [] { return g_bTrayIcon == 0; },
            [&] {
                g_mirror->ClearFault("/away.zip");
                // Set again before Continue is pressed. The next condition waits for 0, which the
                // click on the first notice has already brought about; without this line it would
                // hold at once and prove nothing.
                g_bTrayIcon = 1;
                Click(wnd->GetHWND(), wnd->GetControl("ContinueBtn"));
            })
        .When("the download's end noticed and the notice clicked", [] { return g_bTrayIcon == 0; })
        .When("verified and on to extraction", [] { return Shown(UnzipStageWnd()); });
    EXPECT_TRUE(scenario.Run(true, 60));
    // The recorder writes one notice per line, so the first line belongs to the failure and the
    // second to the end of the download.
    std::ifstream in(record);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "[\"Orvane下载器\", \"下载失败\", \"away获取补丁包大小失败（服务器返回错误404）\"]");
    EXPECT_EQ(second, "[\"Orvane下载器\", \"下载完成\", \"away下载完成，正在校验文件\"]");
    // The bus ends with this test. Later tests must not find the address of a bus that is gone.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(StageWindows, StopAndAnImmediateContinueResumeTheDownload)
{
    // 24 MiB at 256 KiB/s take 96 seconds over one connection. The file has to be long in coming,
    // so that the download is still running when it is paused, continued and finally cut off.
    const int64_t size = 24 << 20;
    g_mirror->AddFile("/slow.zip", size, 7);
    MirrorFault slow;
    slow.rateLimit = 256 << 10;
    g_mirror->SetFault("/slow.zip", slow);
    CreateWindows();
    CDownloadWnd* wnd = DownloadStageWnd();
    wnd->ShowWindow(true, true);
    std::string dir = m_work.string() + "/";
    auto speed = [wnd] { return Text(wnd->GetControl("SpeedDesc")); };
    std::string descAtContinue;
    Scenario scenario;
    scenario
        .Do("start",
            [&] { wnd->PrepareDownload("slow", dir.c_str(), g_mirror->Url("/slow.zip").c_str(), ""); })
        .When(
            "downloading", [&] { return speed().find("剩余时间") != std::string::npos; },
            [&] { Click(wnd->GetHWND(), wnd->GetControl("StopBtn")); })
        .When(
            "paused", [&] { return speed() == "暂停中" && Visible(wnd->GetControl("ContinueBtn")); },
            [&] {
                // Pressed at once: the stopped task may still be registered.
                Click(wnd->GetHWND(), wnd->GetControl("ContinueBtn"));
            })
        .When(
            "the buttons swapped", [&] { return Visible(wnd->GetControl("StopBtn")); },
            [&] { EXPECT_FALSE(Visible(wnd->GetControl("ContinueBtn"))); })
        .When(
            "downloading again", [&] { return speed().find("剩余时间") != std::string::npos; },
            [&] {
                // Downloading again, with Pause on offer and a single registered task: the paused
                // one has gone and did not stay beside the new one.
                EXPECT_TRUE(Visible(wnd->GetControl("StopBtn")));
                EXPECT_EQ(GetRegisteredTaskCount(), 1);
            });
    EXPECT_TRUE(scenario.Run());
    // Destroyed in the middle of the download: the engine is stopped and waited for.
    DestroyWindows();
    // The windows are gone, but the engine works on threads of its own; this shows that no task is
    // left running behind them.
    EXPECT_TRUE(WaitUntil([] { return IsAllTasksDone() == 1; }, std::chrono::seconds(10)));
}

TEST_F(StageWindows, SpeedLimitIsKeptInTheSettingsAndReachesTheRunningDownload)
{
    // Slow connections keep the download going while the limit changes.
    g_mirror->AddFile("/limited.zip", 64 << 20, 9);
    // The mirror is the slower side here. The limit set in the window is therefore read back from
    // the engine, not measured by the speed of the download.
    MirrorFault slow;
    slow.rateLimit = 256 << 10;
    g_mirror->SetFault("/limited.zip", slow);
    // A limit kept from an earlier run is where the window starts.
    WritePrivateProfileStringA("UserData", "SpeedLimit", "2097152", GetSettingsFilePath().c_str());
    CreateWindows();
    CDownloadWnd* wnd = DownloadStageWnd();
    wnd->ShowWindow(true, true);
    CControlUI* limit = wnd->GetControl("SpeedLimitBtn");
    ASSERT_NE(limit, nullptr);
    // 2097152 from the settings file is 2 times 1024^2. The caption is right as soon as the window
    // exists, before any download has started.
    EXPECT_EQ(Text(limit), "限速：2 MB/s");
    const std::string dir = m_work.string() + "/";
    // Shared evenly among at most ten connections, their shares add up to
    // the limit less at most one byte each.
    auto engineApplies = [](int64_t rate) {
        // Example for 5 MB/s, 5242880 bytes: divided among seven connections each gets 748982,
        // together 5242874, which is 6 less than asked. Up to 9 less is accepted, more than the
        // limit is not. A limit of 0 means none and has to be matched exactly.
        const int64_t applied = CDownloadWnd::ReadSnapshot().appliedLimit;
        return rate == 0 ? applied == 0 : applied <= rate && applied > rate - 10;
    };
    // Gives back a condition for When. limit and caption are copied into it, since the call that
    // made it has returned long before the condition is asked.
    auto shows = [limit](const char* caption) { return [limit, caption] { return Text(limit) == caption; }; };
    auto click = [wnd, limit] { Click(wnd->GetHWND(), limit); };
    Scenario scenario;
    scenario
        .Do("start",
            [&] { wnd->PrepareDownload("limited", dir.c_str(), g_mirror->Url("/limited.zip").c_str(), ""); })
        .When(
            "the kept limit reached the engine", [&] { return engineApplies(2 << 20); }, click)
        .When("the next rate shown", shows("限速：5 MB/s"))
        .When(
            "the next rate reached the running download", [&] { return engineApplies(5 << 20); },
            [&] {
                // The settings keep the rate in bytes per second. It was written at the click, not
                // when the window closes.
                EXPECT_EQ(Settings("SpeedLimit"), "5242880");
                click();
            })
        .When("10 MB/s", shows("限速：10 MB/s"), click)
        .When("20 MB/s", shows("限速：20 MB/s"), click)
        .When("off after the last rate", shows("限速：关"))
        .When(
            "the limit lifted on every connection", [&] { return engineApplies(0); },
            [&] {
                // After 20 MB/s the button goes round to no limit, kept as 0, and the download
                // that began with 2 MB/s is still the same running task.
                EXPECT_EQ(Settings("SpeedLimit"), "0");
                EXPECT_EQ(GetRegisteredTaskCount(), 1) << "the download went on throughout";
            });
    EXPECT_TRUE(scenario.Run());
    Shot("download-speed-limit");
    DestroyWindows();
    EXPECT_TRUE(WaitUntil([] { return IsAllTasksDone() == 1; }, std::chrono::seconds(10)));
}

// ---- verification ---------------------------------------------------------------------------

TEST_F(StageWindows, WaitingTextCyclesOnTheTimer)
{
    CreateWindows();
    CCheckWnd* wnd = CheckStageWnd();
    std::vector<std::string> seen;
    // The timer may have ticked before the scenario starts. Taking the present phase as the
    // starting point makes the first text collected one that belongs to a real change.
    int lastPhase = wnd->dotPhase;
    Scenario scenario;
    scenario.When("four ticks", [&] {
        // The condition itself does the collecting: it runs on each tick of the scenario and notes
        // the text whenever dotPhase has moved on. Four changes show the whole cycle of one, two
        // and three dots and its return to one.
        if (wnd->dotPhase != lastPhase) {
            lastPhase = wnd->dotPhase;
            seen.push_back(Text(wnd->GetControl("Tips")));
        }
        return seen.size() == 4;
    });
    EXPECT_TRUE(scenario.Run());
    EXPECT_EQ(seen, (std::vector<std::string>{"正在校验MD5文件，请稍候.", "正在校验MD5文件，请稍候..",
                                              "正在校验MD5文件，请稍候...", "正在校验MD5文件，请稍候."}));
}

// The check window's text names the check that runs from the moment the
// stage starts, not what its timer wrote while no check ran.
TEST_F(StageWindows, CheckTextNamesTheCheckThatRuns)
{
    CreateWindows();
    CCheckWnd* wnd = CheckStageWnd();
    // The timer has written its text while no check ran.
    ASSERT_TRUE(guitest::PumpUntil([wnd] { return wnd->dotPhase > 0; }, 5000));
    const std::string archive(1000, 'a');
    const std::string path = (m_work / "1.0.3标准版.zip").string();
    WriteFile(path, archive);
    // The address in the manifest leads nowhere. That is enough here, since the archive already
    // lies on the disk and the stage only checks it.
    const Manifest manifest = ManifestOf(archive, "1.0.3", "标准版", 65536, {kNowhere});
    const std::string xml = ManifestXml(manifest);
    // The stage takes a manifest that came through the check of its signature, so the test signs
    // one and reads it back instead of filling in the result by hand.
    const TrustCheck trusted = ReadSignedManifest(xml, m_publisher.Sign(xml));
    ASSERT_EQ(trusted.verdict, TrustVerdict::Verified) << trusted.detail;
    StageInput input;
    input.archivePath = path;
    input.installDir = m_work.string() + "/";
    input.manifest = trusted.manifest;
    GoToStage(nullptr, Stage::Check, input);
    // Read directly after the call, without a turn of the loop in between. No timer can have
    // written this text, so it must come from the start of the stage itself.
    EXPECT_EQ(Text(wnd->GetControl("Tips")), "正在校验安装包，请稍候.");
    DestroyWindows();
}

TEST_F(StageWindows, ArchivesOnDiskAreCheckedFirst)
{
    const std::string archive = (m_work / "1.0.2标准版.zip").string();
    std::ofstream(archive, std::ios::binary) << "not really an archive";
    // The digest of bytes that are no archive: the check will accept the file and the extraction
    // will then fail to open it. That tells the two stages apart.
    const std::string digest = FileMd5Hex(archive.c_str());
    g_mirror->AddData("/pkg.zip", "other bytes");
    MirrorFault missing;
    missing.status = 404;
    g_mirror->SetFault("/pkg.zip", missing);  // the download starts and cannot finish

    for (bool matches : {true, false}) {
        SCOPED_TRACE(matches ? "matching" : "not matching");
        CreateWindows();
        int getsBefore = g_mirror->Stats("/pkg.zip").gets;
        Scenario scenario;
        scenario.Do("start", [&] {
            DownloadStageWnd()->ShowWindow(true, true);
            DownloadStageWnd()->PrepareDownload("1.0.2标准版", (m_work.string() + "/").c_str(),
                                                g_mirror->Url("/pkg.zip").c_str(),
                                                matches ? digest.c_str() : "0123");
            // Checked within the step, right after PrepareDownload: a file already on the disk
            // sends the window to the check during that call, before anything is downloaded.
            EXPECT_TRUE(Shown(CheckStageWnd()));
            EXPECT_FALSE(Shown(DownloadStageWnd()));
        });
        if (matches) {
            // The extraction window with its error about opening the archive proves that the check
            // passed.
            scenario.When("extraction", [] {
                return Shown(UnzipStageWnd()) && Text(UnzipStageWnd()->GetControl("ProgressDesc")) ==
                                                     UnzipErrorText(UnzipOpenArchiveFailed);
            });
        } else {
            // A counted HEAD request is enough to show that the download was begun. It cannot
            // finish, because the mirror answers 404 for this path.
            scenario.When("the download",
                          [&] { return Shown(DownloadStageWnd()) && g_mirror->Stats("/pkg.zip").heads > 0; });
        }
        EXPECT_TRUE(scenario.Run());
        EXPECT_FALSE(Shown(CheckStageWnd()));
        EXPECT_TRUE(OpenQuestion().empty());
        if (matches) {
            EXPECT_TRUE(fs::exists(archive));  // the extraction fails on it and leaves it
            EXPECT_EQ(g_mirror->Stats("/pkg.zip").gets, getsBefore);
        }
        DestroyWindows();
        // The next round uses the same folder and archive name, so a task of this round must not
        // be around any more.
        WaitEngineIdle(std::chrono::seconds(10));
        // Puts the file back, whatever this round has made of it, so that both rounds start from
        // the same state.
        std::ofstream(archive, std::ios::binary) << "not really an archive";
    }
}

TEST_F(StageWindows, DownloadedArchiveThatDoesNotMatchAsksToDownloadAgain)
{
    g_mirror->AddData("/bad.zip", std::string(100000, 'b'));
    for (bool confirm : {true, false}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        CreateWindows();
        const std::string archive = (m_work / "bad.zip").string();
        std::string question;
        Scenario scenario;
        scenario
            .Do("download",
                [&] {
                    // Hidden first, so that its being shown later can only come from the way back
                    // to the selection.
                    DirectoryStageWnd()->ShowWindow(false, false);
                    DownloadStageWnd()->ShowWindow(true, true);
                    DownloadStageWnd()->PrepareDownload("bad", (m_work.string() + "/").c_str(),
                                                        g_mirror->Url("/bad.zip").c_str(),
                                                        "00000000000000000000000000000000");
                })
            .When(
                "the question", [] { return !OpenQuestion().empty(); },
                [&] {
                    question = OpenQuestion();
                    // While the question is open the file is still there; it goes only after the
                    // player agreed. The checks after the run show both outcomes.
                    EXPECT_TRUE(fs::exists(archive));
                    Answer(confirm);
                });
        if (confirm)
            scenario.When("back at the selection", [] { return Shown(DirectoryStageWnd()); });
        // When confirmed, the script ends with the return to the selection and posts the quit
        // itself. When declined, Run waits for the program's own quit and would report a timeout
        // if it did not come.
        bool allRan = scenario.Run(confirm);  // a refusal ends the program by itself
        EXPECT_EQ(question, "你当前的客户端版本不是最新版本，需要重新下载，你确定要这么做吗？");
        if (confirm) {
            EXPECT_TRUE(allRan);
            EXPECT_FALSE(fs::exists(archive));
            EXPECT_FALSE(Shown(CheckStageWnd()));
            EXPECT_STREQ(g_nidTray.szTip, "点击开始下载");
        } else {
            // The program ends: the loop returned through the program's own quit.
            EXPECT_TRUE(fs::exists(archive));
        }
        DestroyWindows();
        WaitEngineIdle(std::chrono::seconds(10));
        // The name is the same in both rounds. A file left over from a declined round would be
        // checked at the next start instead of being downloaded.
        remove(archive.c_str());
    }
}

TEST_F(StageWindows, ResultArrivingWhileTheCloseQuestionIsOpenDismissesIt)
{
    const std::string archive = (m_work / "pkg.zip").string();
    std::ofstream(archive, std::ios::binary) << "bytes";
    const std::string digest = FileMd5Hex(archive.c_str());
    CreateWindows();
    Scenario scenario;
    scenario
        .Do("close request",
            [] {
                CheckStageWnd()->ShowWindow(true, true);
                // Posted, not sent: the question then opens from the message loop after this step
                // has returned. Opened inside the step, it would keep m_inStep set, and the step
                // that follows could not run while the question waits.
                PostMessage(CheckStageWnd()->GetHWND(), WM_CLOSE, 0, 0);
            })
        .When(
            "the close question",
            [] { return OpenQuestion().find("是否确认关闭下载器") != std::string::npos; },
            [&] { CheckStageWnd()->StartCheck(archive.c_str(), digest.c_str(), false); })
        // The archive is no archive: the extraction's own question follows.
        .When("extraction goes on", [] {
            // Both parts are needed: the road went on to the extraction, and the close question is
            // no longer in the way. Another question may already be open, since the file is no
            // archive.
            return Shown(UnzipStageWnd()) && OpenQuestion().find("是否确认关闭下载器") == std::string::npos;
        });
    EXPECT_TRUE(scenario.Run());
}

// ---- the signed road ------------------------------------------------------------------------

TEST_F(StageWindows, RefusedPackageIsExplainedAndNothingIsDownloaded)
{
    if (!m_fixedDrive)
        GTEST_SKIP() << "the build directory is not on a fixed drive";
    SetRequireSignedPackages(true);
    const std::string archive(100000, 'a');
    g_mirror->AddData("/signed.zip", archive);
    // A second publisher whose key was not made the accepted one. Its signature is well formed,
    // but it belongs to the wrong key.
    const TestPublisher other;
    const Manifest manifest = ManifestOf(archive, "1.0.3", "标准版", 65536, {g_mirror->Url("/signed.zip")});
    const std::string xml = ManifestXml(manifest);
    g_mirror->AddData("/signed.meta4", xml);
    g_mirror->AddData("/signed.meta4.minisig", other.Sign(xml));
    // The publisher's own signatures: one that expired, one for another product.
    Manifest expired = manifest, otherProduct = manifest;
    // Signed 31 days earlier and valid for 30, so it ran out one day before the signing time of
    // the original manifest. The signature itself is the right one, which leaves the date as the
    // only ground for refusal.
    expired.signedAt -= 31 * 86400;
    expired.expiresAt = expired.signedAt + 30 * 86400;
    otherProduct.product = "Testbuild9.9";
    // Signed after the changes were made, with the accepted key. Otherwise these two would be
    // refused for their signature and never get as far as the date or the product.
    for (const auto& signedByUs : {std::make_pair("/expired.meta4", ManifestXml(expired)),
                                   std::make_pair("/testbuild.meta4", ManifestXml(otherProduct))}) {
        g_mirror->AddData(signedByUs.first, signedByUs.second);
        g_mirror->AddData(std::string(signedByUs.first) + ".minisig", m_publisher.Sign(signedByUs.second));
    }
    const fs::path dir = m_work / "game";
    fs::create_directories(dir);
    struct Case {
        const char* what;
        std::string manifest;
        std::string reason;
        const char* shot;
    } cases[] = {
        {"no manifest", "", kTrustUnsignedText, "unsigned"},
        {"a manifest signed by another key", g_mirror->Url("/signed.meta4"), kTrustBadSignatureText,
         "other-key"},
        // Not there is not tampered with: the player is told the service cannot be read.
        {"a manifest the service does not have", g_mirror->Url("/missing.meta4"), TrustHttpStatusText(404),
         "not-found"},
        {"the publisher's manifest, expired", g_mirror->Url("/expired.meta4"), kTrustExpiredText, "expired"},
        {"the publisher's manifest of another product", g_mirror->Url("/testbuild.meta4"),
         kTrustOtherProductText, "other-product"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Variant v{"标准版",  "1.0.3",         std::to_string(archive.size()),
                  "1048576", Md5Hex(archive), g_mirror->Url("/signed.zip")};
        v.manifest = c.manifest;
        // Each case offers the same archive and changes only the manifest's address, so a
        // different reason can come only from the manifest.
        SetReply({v});
        CreateWindows();
        CBrowserDirWnd* wnd = DirectoryStageWnd();
        wnd->GetControl("DirEdit")->SetText(dir.string().c_str());
        wnd->ShowWindow(true, true);
        std::string notice;
        Scenario scenario;
        scenario
            .When(
                "the selection", [&] { return Shown(wnd); },
                [&] { Click(wnd->GetHWND(), wnd->GetControl("StartBtn")); })
            .When(
                "the reason", [] { return !OpenQuestion().empty(); },
                [&] {
                    notice = OpenQuestion();
                    Answer(true);
                })
            .When("the notice closed", [] { return OpenQuestion().empty(); });
        EXPECT_TRUE(scenario.Run());
        EXPECT_EQ(notice, c.reason);
        Shot(std::string("refused-") + c.shot);
        // The choice stays, and nothing was fetched of the archive.
        EXPECT_TRUE(Shown(wnd));
        EXPECT_FALSE(Shown(DownloadStageWnd()));
        EXPECT_FALSE(wnd->IsTrustCheckRunning());
        EXPECT_EQ(Text(wnd->GetControl("DirEdit")), dir.string());
        // The summary of the variant is back in place of the waiting text, so the player can read
        // the offer and press Start again.
        EXPECT_NE(Text(wnd->GetControl("Info")).find("1.0.3标准版"), std::string::npos);
        EXPECT_EQ(g_mirror->Stats("/signed.zip").gets, 0);
        // Not even an empty data file was made: the manifest is judged before the download touches
        // the folder.
        EXPECT_TRUE(fs::is_empty(dir));
        DestroyWindows();
    }
}

// ---- extraction and the whole road ----------------------------------------------------------

TEST_F(StageWindows, MissingArchiveShowsErrorZero)
{
    CreateWindows();
    Scenario scenario;
    scenario
        .Do("start",
            [] {
                UnzipStageWnd()->ShowWindow(true, true);
                UnzipStageWnd()->StartUnzip("/nonexistent/archive.zip", "/nonexistent/");
            })
        .When(
            "the error and its question",
            [] {
                // The number in brackets is the code of the error, here 0. The window shows the
                // line itself, the question repeats it and adds the offer to download again; both
                // have to be there before the test answers.
                return Text(UnzipStageWnd()->GetControl("ProgressDesc")) == "安装包已损坏，无法解压(0)" &&
                       OpenQuestion() == "安装包已损坏，无法解压(0)\n是否删除损坏的安装包并重新下载?";
            },
            [] { Answer(false); });
    // Declining ends the program.
    EXPECT_TRUE(scenario.Run(false, 30));
}

TEST_F(StageWindows, ArchiveOfEmptyEntriesStillLaunches)
{
    // Two entries without content. With a total of zero bytes there is no share of progress to
    // compute from, and the extraction still has to reach its end and the launch.
    const std::string archive = (m_work / "empty.zip").string();
    testzip::WriteZip(
        archive, {{"Orvane/", "", testzip::kUtf8Flag, testzip::kMadeOnUnix, 040755u << 16},
                  {"Orvane/StartOrvane.exe", "", testzip::kUtf8Flag, testzip::kMadeOnUnix, 0100755u << 16}});
    // Written so that there is a settings file to remove. The check after the run would mean
    // nothing if the file had not existed.
    std::ofstream(GetSettingsFilePath()) << "[UserData]\nVer=0\n";
    unsetenv("XDG_DATA_HOME");  // the menu launcher goes to the test's home
    // The home folder is shared by the tests, so a launcher from an earlier one could make the
    // check below pass by itself.
    fs::remove(g_home + "/Desktop/Orvane.desktop");
    CreateWindows();
    Scenario scenario;
    scenario
        .Do("extract",
            [&] {
                UnzipStageWnd()->ShowWindow(true, true);
                UnzipStageWnd()->StartUnzip(archive.c_str(), (m_work.string() + "/").c_str());
            })
        // An empty file is no program: the launch is tried and its failure shown.
        .When("the launch", [] {
            return Text(UnzipStageWnd()->GetControl("ProgressDesc")) ==
                   "游戏已安装，但无法启动StartOrvane.exe：不是本系统能运行的程序";
        });
    EXPECT_TRUE(scenario.Run());
    // After the extraction the archive is removed, and so is the settings file, although the
    // launch fails afterwards.
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(GetSettingsFilePath()));
    EXPECT_FALSE(fs::exists(g_home + "/Desktop/Orvane.lnk"));
    EXPECT_TRUE(fs::exists(g_home + "/Desktop/Orvane.desktop"));
    EXPECT_TRUE(fs::exists(g_home + "/.local/share/applications/Orvane.desktop"));
}

TEST_F(StageWindows, WholeSignedRoadFromTheSelectionToTheRunningGame)
{
    if (!m_fixedDrive)
        GTEST_SKIP() << "the build directory is not on a fixed drive";
    const std::string record = (m_work / "launched.txt").string();
    // The start program notes its working directory, the number of its arguments and the first of
    // them. It writes to a second name and renames at the end, so that the file, once it exists,
    // is complete.
    const std::string script = "#!/bin/sh\n{ pwd; echo \"$#\"; echo \"$1\"; } > '" + record + ".tmp'\nmv '" +
                               record + ".tmp' '" + record + "'\n";
    const std::string zipPath = (m_work / "source.zip").string();
    // The Unix file mode sits in the upper 16 bits of an entry's attributes, hence the shifts:
    // 040755 is a folder, 0100644 a plain file, 0100755 one that may be run. Without the last the
    // start program could not be launched.
    testzip::WriteZip(zipPath, {{"Orvane/", "", testzip::kUtf8Flag, testzip::kMadeOnUnix, 040755u << 16},
                                {"Orvane/bin/", "", testzip::kUtf8Flag, testzip::kMadeOnUnix, 040755u << 16},
                                {"Orvane/data.pak", std::string(3 << 20, 'd'), testzip::kUtf8Flag,
                                 testzip::kMadeOnUnix, 0100644u << 16},
                                {"Orvane/bin/StartOrvane.exe", script, testzip::kUtf8Flag,
                                 testzip::kMadeOnUnix, 0100755u << 16}});
    g_mirror->AddDiskFile("/road.zip", zipPath);
    const std::string digest = FileMd5Hex(zipPath.c_str());
    // A name outside ASCII that does not exist yet. It takes the path through the folder box, the
    // download, the extraction and the launch, and it brings up the question to create the folder.
    const std::string installDir = (m_work / "游戏").string();
    // The signed road, as the program takes it by default.
    SetRequireSignedPackages(true);
    const std::string xml =
        ManifestXml(ManifestOf(ReadFile(zipPath), "2.0", "标准版", 65536, {g_mirror->Url("/road.zip")}));
    g_mirror->AddData("/road.meta4", xml);
    g_mirror->AddData("/road.meta4.minisig", m_publisher.Sign(xml));
    Variant road{"标准版",   "2.0",  std::to_string(fs::file_size(zipPath)),
                 "10000000", digest, g_mirror->Url("/road.zip")};
    road.manifest = g_mirror->Url("/road.meta4");
    SetReply({road});
    fs::remove(g_home + "/Desktop/Orvane.desktop");
    unsetenv("XDG_DATA_HOME");  // the menu launcher goes to the test's home

    CreateWindows();
    CBrowserDirWnd* wnd = DirectoryStageWnd();
    wnd->GetControl("DirEdit")->SetText(installDir.c_str());
    wnd->ShowWindow(true, true);
    Scenario scenario;
    scenario
        .When(
            "the selection", [&] { return Shown(wnd); },
            [&] { Click(wnd->GetHWND(), wnd->GetControl("StartBtn")); })
        .When(
            "the question to create the folder", [] { return !OpenQuestion().empty(); },
            [] { Answer(true); });
    // The return value is not needed: Run itself records a failure if a step is missed or the time
    // runs out.
    scenario.Run(false, 120);  // the program quits after the launch

    const std::string program = installDir + "/Orvane/bin/StartOrvane.exe";
    EXPECT_EQ(ReadFile(installDir + "/Orvane/data.pak"), std::string(3 << 20, 'd'));
    // The game was started as a program of its own and may write its file only after the
    // installer's loop has ended. The comparison on the next line fails if the file still is not
    // there.
    WaitUntil([&] { return fs::exists(record); }, std::chrono::seconds(10));
    // The program was started in its own folder, with one argument, its own name.
    EXPECT_EQ(ReadFile(record), installDir + "/Orvane/bin\n1\nStartOrvane.exe\n");
    EXPECT_FALSE(fs::exists(installDir + "/2.0标准版.zip"));
    EXPECT_FALSE(fs::exists(GetSettingsFilePath()));
    EXPECT_FALSE(fs::exists(g_home + "/Desktop/Orvane.lnk"));
    EXPECT_NE(ReadFile(g_home + "/Desktop/Orvane.desktop").find(program), std::string::npos);
    EXPECT_TRUE(fs::exists(installDir + "/Orvane/bin/Orvane.png"));
}

// ---- repair and update ----------------------------------------------------------------------

// A game installed from a signed package whose record is kept in its folder,
// and the package service offering `offered` of it.
struct InstalledFixture {
    // Ends with a slash, so tests append names such as "Orvane/data.pak" directly.
    std::string installDir;
    std::string launched;  // written by the start program when it runs
    std::string data;      // the bytes of Orvane/data.pak
    // The package as published: archive, manifest and signature. The mirror serves these three,
    // and the tests use the archive's size to judge how much was fetched.
    PublishedPackage offer;
    std::string path;  // of the archive on the mirror, one for each test
};

InstalledFixture InstallGame(const fs::path& work, const TestPublisher& publisher,
                             const std::string& installed, const std::string& offered)
{
    InstalledFixture f;
    f.path = "/offer-" + installed + "-" + offered;
    f.launched = (work / "launched.txt").string();
    const fs::path source = work / "source";
    fs::create_directories(source / "Orvane/bin");
    // Text that varies from start to end: "0,7919,15838," and so on until 20000 bytes are reached.
    // The last number may take it a few bytes beyond.
    for (size_t i = 0; f.data.size() < 20000; ++i)
        f.data += std::to_string(i * 7919) + ",";
    WriteFile(source / "Orvane/data.pak", f.data);
    // A larger entry that stays intact: a repair fetches none of its bytes.
    std::string noise(300000, '\0');
    // A xorshift generator with a fixed start, so each run gives the same bytes. Noise like this
    // does not get smaller by compression; the entry stays near 300000 bytes in the archive and
    // makes the small data.pak a minor part of it.
    uint32_t x = 2463534242u;
    for (char& c : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    WriteFile(source / "Orvane/big.pak", noise);
    // Notes the folder it was started in and renames the file at the end, so a test that finds it
    // can read it at once.
    WriteFile(source / "Orvane/bin/StartOrvane.exe", "#!/bin/sh\npwd > '" + f.launched + ".tmp'\nmv '" +
                                                         f.launched + ".tmp' '" + f.launched + "'\n");
    fs::permissions(source / "Orvane/bin/StartOrvane.exe", fs::perms::owner_all);
    // The installed version is the folder as it is; an older one differs
    // from the offer in data.pak, which the offer changes, and old.pak,
    // which the offer no longer has.
    f.installDir = (work / "游戏").string() + "/";
    fs::create_directories(f.installDir);
    PublishedPackage record;
    // The source folder is used twice. First it takes the older state, is published as the record
    // and copied to the install folder; then old.pak goes, data.pak gets its new bytes, and the
    // offer is published from that. In the other order the installed files would be those of the
    // offer.
    if (installed != offered) {
        WriteFile(source / "Orvane/old.pak", "of the older version");
        WriteFile(source / "Orvane/data.pak", "the older data");
        record = PublishFolder(source, work / "record.zip", installed, "标准版", publisher);
        fs::copy(source, f.installDir, fs::copy_options::recursive);
        fs::remove(source / "Orvane/old.pak");
        WriteFile(source / "Orvane/data.pak", f.data);
    }
    f.offer = PublishFolder(source, work / "offer.zip", offered, "标准版", publisher,
                            {g_mirror->Url(f.path + ".zip")});
    // With equal versions one package serves as both: what is installed is exactly what is
    // offered, and a test makes its own damage afterwards.
    if (installed == offered) {
        record = f.offer;
        fs::copy(source, f.installDir, fs::copy_options::recursive);
    }
    std::string err;
    // Stores the verified manifest with the installed game. From this record the program knows
    // which version and variant the folder holds.
    EXPECT_TRUE(SaveInstallRecord(f.installDir, *record.verified, err)) << err;
    g_mirror->AddData(f.path + ".zip", f.offer.archive);
    g_mirror->AddData(f.path + ".meta4", f.offer.xml);
    g_mirror->AddData(f.path + ".meta4.minisig", f.offer.signature);
    return f;
}

// Adds the start of a repair or an update to the same surroundings. A test first calls
// InstallGame, then spoils files as it likes, then StartWith, and appends its own steps after
// that.
class RepairWindows : public StageWindows
{
protected:
    // Start in the directory window with the installed game's folder; `steps`
    // answer what follows.
    void StartWith(const InstalledFixture& f, Scenario& scenario)
    {
        // The manifest is what an installed game is compared with, so these tests take the signed
        // road. SetUp turns it off again before the next test.
        SetRequireSignedPackages(true);
        Variant v{"标准版",  f.offer.manifest.version, std::to_string(f.offer.archive.size()),
                  "1048576", Md5Hex(f.offer.archive),  g_mirror->Url(f.path + ".zip")};
        v.manifest = g_mirror->Url(f.path + ".meta4");
        SetReply({v});
        CreateWindows();
        CBrowserDirWnd* wnd = DirectoryStageWnd();
        wnd->GetControl("DirEdit")->SetText(f.installDir.c_str());
        wnd->ShowWindow(true, true);
        // wnd is a local variable of this function, and the steps run after it has returned, so
        // both lambdas take a copy of the pointer.
        scenario.When(
            "the selection", [wnd] { return Shown(wnd); },
            [wnd] { Click(wnd->GetHWND(), wnd->GetControl("StartBtn")); });
    }
};

TEST_F(RepairWindows, SameVersionIsCheckedAndItsDamagedFileRepaired)
{
    if (!m_fixedDrive)
        GTEST_SKIP() << "the build directory is not on a fixed drive";
    const InstalledFixture f = InstallGame(m_work, m_publisher, "2.0", "2.0");
    std::string damaged = f.data;
    // Flips one bit and leaves the size as it was, so only a look at the content can find the
    // damage.
    damaged[1000] ^= 1;
    WriteFile(f.installDir + "Orvane/data.pak", damaged);
    // A file the package does not know. It must survive the repair unchanged, as the question
    // promises for saved games.
    WriteFile(f.installDir + "Orvane/save.dat", "the player's save");
    unsetenv("XDG_DATA_HOME");
    std::string question, result;
    Scenario scenario;
    StartWith(f, scenario);
    scenario
        .When(
            "the repair question", [] { return !OpenQuestion().empty(); },
            [&] {
                question = OpenQuestion();
                Shot("repair-question");
                EXPECT_TRUE(OpenQuestionFits()) << OpenQuestion();
                Answer(true);
            })
        .When(
            "the result", [] { return OpenQuestion().find("修复完成") != std::string::npos; },
            [&] {
                result = OpenQuestion();
                Shot("repair-result");
                Answer(true);
            });
    scenario.Run(false, 60);  // the program quits once the game is started
    EXPECT_EQ(question,
              "此文件夹中已安装了本游戏（版本 2.0）。\n是否检查并修复损坏的文件？"
              "修复会把游戏文件恢复为发布时的内容，存档和设置不受影响。");
    EXPECT_EQ(result, "修复完成：修复了 1 个文件。");
    EXPECT_EQ(ReadFile(f.installDir + "Orvane/data.pak"), f.data);
    EXPECT_EQ(ReadFile(f.installDir + "Orvane/save.dat"), "the player's save");
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(f.launched); }, std::chrono::seconds(10)));
    // The repaired game was started in its own folder, as after a first installation.
    EXPECT_EQ(ReadFile(f.launched), f.installDir + "Orvane/bin\n");
    // Only the damaged entry's bytes were fetched, never the whole archive.
    // (The probes of the mirror are left out: a first byte, or no range at
    // all, which the engine cuts short once it has read the size.)
    std::vector<std::string> ranges = g_mirror->Stats(f.path + ".zip").FileRanges();
    // The probes appear as empty strings in this list. Taking them out leaves the ranges that were
    // asked for to repair the file.
    ranges.erase(std::remove(ranges.begin(), ranges.end(), std::string()), ranges.end());
    ASSERT_EQ(ranges.size(), 1u) << ::testing::PrintToString(ranges);
    unsigned long long first = 0, last = 0;
    ASSERT_EQ(std::sscanf(ranges[0].c_str(), "bytes=%llu-%llu", &first, &last), 2) << ranges[0];
    // Both ends of a range count, hence the + 1. The archive holds 300000 bytes of noise, so a
    // quarter of it is at least 75000; data.pak has about 20000. Fetching the large entry as well
    // would go far beyond the limit.
    EXPECT_LT(last - first + 1, f.offer.archive.size() / 4) << ranges[0];
}

TEST_F(RepairWindows, NewerInstalledVersionIsNamedAndNothingChanges)
{
    if (!m_fixedDrive)
        GTEST_SKIP() << "the build directory is not on a fixed drive";
    const InstalledFixture f = InstallGame(m_work, m_publisher, "3.0", "2.0");
    // Damaged as well, so that a repair would have something to do. That the file still says
    // "damaged" at the end shows nothing was changed.
    WriteFile(f.installDir + "Orvane/data.pak", "damaged");
    std::string notice;
    Scenario scenario;
    StartWith(f, scenario);
    scenario
        .When(
            "the notice", [] { return !OpenQuestion().empty(); },
            [&] {
                notice = OpenQuestion();
                Shot("newer-installed");
                EXPECT_TRUE(OpenQuestionFits()) << OpenQuestion();
                Answer(true);
            })
        .When("the notice closed", [] { return OpenQuestion().empty(); });
    EXPECT_TRUE(scenario.Run(true, 60));
    EXPECT_EQ(notice, "此目录中已安装更新的版本（3.0，版本信息服务器提供的是 2.0），未做任何更改。");
    EXPECT_TRUE(Shown(DirectoryStageWnd()));
    EXPECT_FALSE(Shown(CheckStageWnd()));
    EXPECT_EQ(ReadFile(f.installDir + "Orvane/data.pak"), "damaged");
    EXPECT_EQ(g_mirror->Stats(f.path + ".zip").gets, 0);
}

TEST_F(RepairWindows, OlderInstalledVersionIsUpdated)
{
    if (!m_fixedDrive)
        GTEST_SKIP() << "the build directory is not on a fixed drive";
    const InstalledFixture f = InstallGame(m_work, m_publisher, "1.0", "2.0");
    // Belongs to neither version. An update removes files that the older package had and the newer
    // one lacks, not those it knows nothing about.
    WriteFile(f.installDir + "Orvane/save.dat", "the player's save");
    unsetenv("XDG_DATA_HOME");
    std::string question, result;
    Scenario scenario;
    StartWith(f, scenario);
    scenario
        .When(
            "the update question", [] { return !OpenQuestion().empty(); },
            [&] {
                question = OpenQuestion();
                Answer(true);
            })
        .When(
            "the result", [] { return OpenQuestion().find("已更新") != std::string::npos; },
            [&] {
                result = OpenQuestion();
                Answer(true);
            });
    scenario.Run(false, 60);  // the program quits once the game is started
    EXPECT_EQ(question,
              "此文件夹中已安装了本游戏的较早版本（1.0）。\n是否更新到版本 2.0？只下载有变化的文件。");
    // The counts follow from InstallGame: data.pak differs between the versions, old.pak exists
    // only in the older one, and the large file and the start program are the same in both.
    EXPECT_EQ(result, "已更新到版本 2.0：更新了 1 个文件，删除了 1 个旧文件。");
    EXPECT_EQ(ReadFile(f.installDir + "Orvane/data.pak"), f.data);
    EXPECT_FALSE(fs::exists(f.installDir + "Orvane/old.pak"));
    EXPECT_EQ(ReadFile(f.installDir + "Orvane/save.dat"), "the player's save");
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(f.launched); }, std::chrono::seconds(10)));
}

// Entries the repair could not check (a folder whose link leads out of the
// installation) are no intact files: the window names how many and the
// first, and goes back to the directory window instead of starting the game.
TEST_F(RepairWindows, EntriesThatCannotBeCheckedAreNamed)
{
    if (!m_fixedDrive)
        GTEST_SKIP() << "the build directory is not on a fixed drive";
    const InstalledFixture f = InstallGame(m_work, m_publisher, "2.0", "2.0");
    const fs::path outside = m_work / "outside";
    // The game's bin folder moves out of the installation and a link takes its place. The start
    // program can still be reached through the link, but it now lies outside the folder that may
    // be checked and written.
    fs::rename(f.installDir + "Orvane/bin", outside);
    fs::create_directory_symlink(outside, f.installDir + "Orvane/bin");
    std::string notice;
    Scenario scenario;
    StartWith(f, scenario);
    scenario
        .When(
            "the repair question", [] { return !OpenQuestion().empty(); }, [] { Answer(true); })
        .When(
            "the notice", [] { return OpenQuestion().find("修复未完成") != std::string::npos; },
            [&] {
                notice = OpenQuestion();
                Answer(true);
            })
        .When("the notice closed", [] { return OpenQuestion().empty(); });
    EXPECT_TRUE(scenario.Run(true, 60));
    const std::string named = "修复未完成：有 1 个文件无法检查或写入（第一个：Orvane/bin/StartOrvane.exe）";
    // Compares the beginning only: position 0 means that the notice starts with these words,
    // whatever follows them.
    EXPECT_EQ(notice.find(named), 0u) << notice;
    EXPECT_TRUE(Shown(DirectoryStageWnd()));
    EXPECT_FALSE(fs::exists(f.launched));
}

// A folder of the player's where a file of the game goes: named with what to
// do, and the road goes back to the folder's choice, where the player can
// start again once it is moved.
TEST_F(RepairWindows, SomethingInAFilesPlaceIsNamedWithTheWayOn)
{
    if (!m_fixedDrive)
        GTEST_SKIP() << "the build directory is not on a fixed drive";
    const InstalledFixture f = InstallGame(m_work, m_publisher, "2.0", "2.0");
    const std::string place = f.installDir + "Orvane/data.pak";
    // The file gives way to a folder of the same name that holds something of the player's.
    // Replacing it would mean deleting that content, so the repair has to leave it alone and say
    // so.
    fs::remove(place);
    fs::create_directories(place);
    WriteFile(place + "/mine.txt", "the player's");
    std::string notice;
    Scenario scenario;
    StartWith(f, scenario);
    scenario
        .When(
            "the repair question", [] { return !OpenQuestion().empty(); }, [] { Answer(true); })
        .When(
            "the notice", [] { return OpenQuestion().find("修复未完成") != std::string::npos; },
            [&] {
                notice = OpenQuestion();
                Shot("repair-blocked");
                Answer(true);
            })
        .When("the notice closed", [] { return OpenQuestion().empty(); });
    EXPECT_TRUE(scenario.Run(true, 60));
    EXPECT_EQ(notice.find(
                  "修复未完成：游戏目录中的“Orvane/data.pak”挡住了 1 个游戏文件（此处应是文件，却是文件夹），"
                  "请移走或删除它后重新开始。"),
              0u)
        << notice;
    EXPECT_TRUE(Shown(DirectoryStageWnd()));
    // The player's file inside that folder came through the attempt untouched.
    EXPECT_EQ(ReadFile(place + "/mine.txt"), "the player's");
    EXPECT_FALSE(fs::exists(f.launched));
}

// A folder holding one variant has it chosen when the window shows the
// folder; choosing the other one anyway asks to replace the game there, and
// the question names what is installed.
TEST_F(RepairWindows, InstalledVariantIsChosenAndTheReplaceQuestionNamesIt)
{
    if (!m_fixedDrive)
        GTEST_SKIP() << "the build directory is not on a fixed drive";
    SetRequireSignedPackages(true);
    const fs::path source = m_work / "source";
    fs::create_directories(source / "Orvane/bin");
    WriteFile(source / "Orvane/data.pak", "data");
    WriteFile(source / "Orvane/bin/StartOrvane.exe", "#!/bin/sh\n");
    // Both packages are made from the same folder and version; they differ in the variant's name.
    // Only the stored record can therefore tell which of the two is installed, not the files.
    const PublishedPackage lite = PublishFolder(source, m_work / "lite.zip", "2.0", "精简版", m_publisher);
    const PublishedPackage standard = PublishFolder(source, m_work / "standard.zip", "2.0", "标准版",
                                                    m_publisher, {g_mirror->Url("/variants-standard.zip")});
    const std::string installDir = (m_work / "游戏").string() + "/";
    fs::copy(source, installDir, fs::copy_options::recursive);
    std::string err;
    // The record names the second variant of the reply below. The other tests of this fixture
    // leave this to InstallGame.
    ASSERT_TRUE(SaveInstallRecord(installDir, *lite.verified, err)) << err;
    g_mirror->AddData("/variants-standard.meta4", standard.xml);
    g_mirror->AddData("/variants-standard.meta4.minisig", standard.signature);
    Variant offered{"标准版",
                    "2.0",
                    std::to_string(standard.archive.size()),
                    "1048576",
                    Md5Hex(standard.archive),
                    g_mirror->Url("/variants-standard.zip")};
    offered.manifest = g_mirror->Url("/variants-standard.meta4");
    // Offered but not published: neither an archive nor a manifest of this variant is on the
    // mirror. The test only needs it to be an option in the window.
    Variant installed{"精简版", "2.0", std::to_string(lite.archive.size()), "1048576", Md5Hex(lite.archive),
                      kNowhere};
    installed.manifest = g_mirror->Url("/variants-lite.meta4");
    SetReply({offered, installed});
    // The folder the player chose last time; the variant remembered is the first.
    WritePrivateProfileStringA("UserData", "Dir", installDir.c_str(), GetSettingsFilePath().c_str());
    // The remembered index points to the first variant and the record in the folder to the second.
    // The selection checked below shows that the record wins.
    WritePrivateProfileStringA("UserData", "Ver", "0", GetSettingsFilePath().c_str());
    CreateWindows();
    CBrowserDirWnd* wnd = DirectoryStageWnd();
    auto* installedOption = dynamic_cast<COptionUI*>(wnd->GetControl("VersionCk2"));
    ASSERT_NE(installedOption, nullptr);
    EXPECT_TRUE(installedOption->IsSelected());
    EXPECT_EQ(Text(wnd->GetControl("Info")).find("2.0精简版"), 0u);
    wnd->ShowWindow(true, true);
    std::string question;
    Scenario scenario;
    scenario
        .When(
            "the selection", [&] { return Shown(wnd); },
            [&] {
                // Goes against the window's own choice. Both clicks are sent in one step; they are
                // handled in this order, so Start already finds the first variant selected.
                Click(wnd->GetHWND(), wnd->GetControl("VersionCk1"));
                Click(wnd->GetHWND(), wnd->GetControl("StartBtn"));
            })
        .When(
            "the replace question", [] { return !OpenQuestion().empty(); },
            [&] {
                question = OpenQuestion();
                Shot("replace-named-variant");
                EXPECT_TRUE(OpenQuestionFits()) << OpenQuestion();
                Answer(false);
            })
        .When("the question closed", [] { return OpenQuestion().empty(); });
    EXPECT_TRUE(scenario.Run(true, 60));
    EXPECT_EQ(question,
              "目录中已经装有游戏（2.0精简版），继续安装将替换其中的游戏文件，你改过的设置等也会被覆盖。"
              "\n是否继续?");
    EXPECT_TRUE(Shown(wnd));
    // Declined, so the archive of the other variant was not fetched and the installed game stays
    // as it is.
    EXPECT_EQ(g_mirror->Stats("/variants-standard.zip").gets, 0);
}

}  // namespace
