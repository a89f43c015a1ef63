// What a screen reader sees of the installer's windows (AccessReader.h): the
// directory window's buttons named by the captions drawn into their
// pictures, its folder box by the prompt and its variants by their
// descriptions; the question window as an alert with its question. And a whole
// installation walked with the reader alone.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "AccessReader.h"
#include "BaseWnd.h"
#include "BrowserDirWnd.h"
#include "DeploymentSettings.h"
#include "Drives.h"
#include "EngineReports.h"
#include "Files.h"
#include "Gbk.h"
#include "GuiTestSupport.h"
#include "PlayerText.h"
#include "Shell.h"
#include "StageWindowAccess.h"
#include "SupportUtils.h"
#include "TempDir.h"
#include "TestMirror.h"
#include "TestZip.h"
#include "Wait.h"

namespace fs = std::filesystem;

using namespace accessreader;
using namespace guitest;

namespace {
class ReadableDirWnd : public CBrowserDirWnd
{
public:
    CPaintManagerUI& pm() { return m_PaintManager; }
};
}  // namespace

TEST(ScreenReader, ReadsTheDirectoryWindowAndTheQuestion)
{
    REQUIRE_ACCESSIBILITY_BUS();
    UseSkin();
    // The settings of a home of the test's own, and a package service that
    // refuses at once: the window waits for no answer.
    TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    SetPackageInfoHost("127.0.0.1:9");
    ReadableDirWnd directory;
    ASSERT_NE(directory.Create(nullptr, WindowTitle(), 0, 0), nullptr);
    // Once the refusal is in, the variants are shown as an answer would show them.
    CControlUI* info = directory.pm().FindControl("Info");
    ASSERT_TRUE(PumpUntil([&] { return info->GetText() != PlayerText(TextId::PackageInfoWaiting); }));
    directory.SetControlText("CkDesc1", "Full client");
    directory.SetControlText("CkDesc2", "Small client");
    for (const char* name : {"VersionCk1", "CkDesc1", "VersionCk2", "CkDesc2"})
        directory.SetControlVisible(name, true);
    directory.ShowWindow(true, true);
    ASSERT_TRUE(PumpUntil([&] { return WindowMapped(directory.GetHWND()); }));

    const std::string question = PlayerText(TextId::FolderMissing);
    CAskWnd ask;
    ASSERT_NE(ask.Create(nullptr, WindowTitle(), 0, 0), nullptr);
    SetupAskWnd(&ask, question.c_str(), true);
    ask.ShowWindow(true, true);
    ASSERT_TRUE(PumpUntil([&] { return WindowMapped(ask.GetHWND()); }));

    ReaderRun run = RunReader();
    SKIP_WITHOUT_READER(run);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    EXPECT_EQ(run.Object("frame", WindowTitle()).depth, 0);
    for (TextId name : {TextId::SkinHomePage, TextId::AccessMinimize, TextId::AccessClose, TextId::SkinBrowse,
                        TextId::SkinStartDownload}) {
        Seen button = run.Object("push button", PlayerText(name));
        EXPECT_TRUE(button.Has("showing")) << button.name;
        EXPECT_EQ(button.actions, "click");
    }
    // The folder's box is the entry, named by the prompt above it.
    const std::string prompt = directory.pm().FindControl("Desc")->GetText();
    ASSERT_FALSE(prompt.empty());
    EXPECT_NE(run.Object("text", prompt).relations.find("labelled-by:" + prompt), std::string::npos);
    // Each variant's option is named by its description.
    EXPECT_TRUE(run.Object("radio button", "Full client").Has("showing"));
    EXPECT_TRUE(run.Object("radio button", "Small client").Has("focusable"));

    // The question: an alert that says it, with its two answers (the
    // notice's one button is not showing).
    EXPECT_EQ(run.Object("alert", WindowTitle()).description, question);
    EXPECT_TRUE(run.Object("push button", PlayerText(TextId::AccessOk)).Has("showing"));
    EXPECT_TRUE(run.Object("push button", PlayerText(TextId::AccessCancel)).Has("showing"));
}

// The whole road with the screen reader alone: it presses Start, answers the
// question to create the folder through the alert's button, reads the
// download's progress as it goes, and the game is started. The download
// waits halfway until the reader has read a value between the bar's ends, so
// that it sees the bar move whatever the machine's speed.
TEST(ScreenReader, WalksAWholeInstallation)
{
    REQUIRE_ACCESSIBILITY_BUS();
    UseSkin();
    TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    unsetenv("XDG_DATA_HOME");  // the menu launcher goes to the test's home
    fs::create_directories(home.path() / "Desktop");
    SetRequireSignedPackages(false);
    // The install folder on the disk that holds the build (a fixed drive).
    const fs::path work = fs::current_path() / ("access-road-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    std::string root = work.string();
    ASSERT_TRUE(PathStripToRootA(root));
    if (GetDriveTypeA(root.c_str()) != DRIVE_FIXED)
        GTEST_SKIP() << "the build directory is not on a fixed drive";

    // The game: a start program that writes down that it ran.
    const std::string record = (work / "launched.txt").string();
    const std::string script =
        "#!/bin/sh\necho started > '" + record + ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n";
    const std::string zipPath = (work / "source.zip").string();
    testzip::WriteZip(zipPath, {{"Orvane/", "", testzip::kUtf8Flag, testzip::kMadeOnUnix, 040755u << 16},
                                {"Orvane/data.pak", TestMirror::Generate(2 << 20), testzip::kUtf8Flag,
                                 testzip::kMadeOnUnix, 0100644u << 16},
                                {"Orvane/StartOrvane.exe", script, testzip::kUtf8Flag, testzip::kMadeOnUnix,
                                 0100755u << 16}});
    const std::string zipSize = std::to_string(fs::file_size(zipPath));
    StartedReader reader;
    TestMirror mirror;
    mirror.AddDiskFile("/road.zip", zipPath);
    MirrorFault halfway;
    halfway.bodyHoldAfter = static_cast<int64_t>(fs::file_size(zipPath) / 2);
    halfway.bodyHoldUntil = [&reader] {
        return ReadFile(reader.outputPath).find("\nmidway\n") != std::string::npos;
    };
    mirror.SetFault("/road.zip", halfway);
    mirror.AddData("/Default.ashx", Utf8ToGbk("[标准版]\r\nVersion=2.0\r\nSize=" + zipSize +
                                              "\r\nNeedSpace=10000000\r\nMd5=" + FileMd5Hex(zipPath.c_str()) +
                                              "\r\nUrl=" + mirror.Url("/road.zip") + "\r\n"));
    SetPackageInfoHost("127.0.0.1:" + std::to_string(mirror.Port()));
    remove(GetSettingsFilePath().c_str());

    CreateStageWindows(nullptr);
    ASSERT_TRUE(PumpUntil([] { return !DirectoryStageWnd()->IsQueryRunning(); }, 30000));
    const std::string installDir = (work / "游戏").string();
    DirectoryStageWnd()->GetControl("DirEdit")->SetText(installDir.c_str());
    DirectoryStageWnd()->ShowWindow(true, true);
    ASSERT_TRUE(PumpUntil([] { return WindowMapped(DirectoryStageWnd()->GetHWND()); }));

    reader = StartReader({"--road", PlayerText(TextId::SkinStartDownload), PlayerText(TextId::AccessOk)});
    // The program quits once it started the game; a bound in case it never does.
    guint bound = g_timeout_add_seconds(
        150,
        [](gpointer) -> gboolean {
            ADD_FAILURE() << "the road did not end";
            PostQuitMessage(0);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    CPaintManagerUI::MessageLoop();
    g_source_remove(bound);
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(record); }, std::chrono::seconds(10)));
    // The sign that ends the reader, after everything it was to hear.
    UnzipStageWnd()->SetControlText("ProgressDesc", "done");
    ReaderRun run = FinishReader(reader);
    SKIP_WITHOUT_READER(run);
    EXPECT_EQ(run.exitCode, 0) << run.output;

    EXPECT_NE(run.output.find(std::string("answered ") + PlayerText(TextId::FolderMissing) + "\n"),
              std::string::npos)
        << run.output;
    // The download's bar as the reader read it: rising to its end (the
    // check's and the extraction's bars come after).
    std::vector<int> values;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        std::string value;
        if (line.rfind("read ", 0) == 0)
            value = line.substr(5);
        else if (line.rfind(std::string("event object:property-change:accessible-value | ") +
                                PlayerText(TextId::AccessProgress),
                            0) == 0)
            value = line.substr(line.rfind(" | ") + 3);
        if (value.empty())
            continue;
        values.push_back(std::atoi(value.c_str()));
        if (values.back() == 100)
            break;
    }
    ASSERT_FALSE(values.empty()) << run.output;
    EXPECT_EQ(values.back(), 100) << run.output;
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << run.output;
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }))
        << run.output;
    EXPECT_EQ(ReadFile(record), "started\n");

    DestroyStageWindows();
    WaitEngineIdle(std::chrono::seconds(10));
    remove(GetSettingsFilePath().c_str());
    std::error_code ignored;
    fs::remove_all(work, ignored);
}
