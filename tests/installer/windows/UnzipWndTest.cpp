// The extraction window for real: the ends of an extraction the player sees
// (a broken archive, no start program, a start program that cannot run, a
// start program from a Windows archive), with the files on disk before and after.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "BaseWnd.h"
#include "BrowserDirWnd.h"
#include "DeploymentSettings.h"
#include "DownloadWnd.h"
#include "Files.h"
#include "FreePort.h"
#include "GuiTestSupport.h"
#include "Shell.h"
#include "StageWindowAccess.h"
#include "SupportUtils.h"
#include "TempDir.h"
#include "TestZip.h"
#include "gtk/UIInternalGtk.h"
#include "UnzipWnd.h"
#include "UnzipWorker.h"
#include "Wait.h"

namespace fs = std::filesystem;
using namespace testzip;

namespace {

// A screenshot for looking at the texts, when UNZIP_WND_SHOTS names a folder.
void Shot(const std::string& name)
{
    const char* folder = std::getenv("UNZIP_WND_SHOTS");
    if (!folder)
        return;
    guitest::Pump(300);
    std::string command = "import -window root '" + std::string(folder) + "/" + name + ".png'";
    int rc = std::system(command.c_str());
    (void)rc;
}

class UnzipWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        guitest::UseSkin();
        setenv("HOME", m_home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
        fs::create_directories(m_home / "Desktop");
        fs::create_directories(m_game);
        std::ofstream(GetSettingsFilePath()) << "[UserData]\nVer=0\n";
        // No package service answers the directory window (a demo service on
        // the built-in port would, and its answer writes the settings file).
        SetPackageInfoHost("127.0.0.1:" + std::to_string(FreePort()));
        CreateStageWindows(nullptr);
    }
    void TearDown() override
    {
        DestroyStageWindows();
        remove(GetSettingsFilePath().c_str());
    }

    std::string Text() const
    {
        CControlUI* desc = UnzipStageWnd()->GetControl("ProgressDesc");
        return desc ? desc->GetText() : "<missing>";
    }

    // Shows the window and extracts the archive into the game folder until
    // the window shows `expected`; true when it does.
    bool ExtractUntilText(const std::string& expected)
    {
        UnzipStageWnd()->ShowWindow(true, true);
        UnzipStageWnd()->StartUnzip(m_archive.c_str(), (m_game + "/").c_str());
        return guitest::PumpUntil([&] { return Text() == expected; }, 30000);
    }

    void Seed(const std::string& name, const std::string& content)
    {
        fs::create_directories(fs::path(m_game + "/" + name).parent_path());
        std::ofstream(m_game + "/" + name, std::ios::binary) << content;
    }

    std::vector<std::string> Launchers() const
    {
        std::vector<std::string> found;
        for (const std::string& folder : {m_home / "Desktop", m_home / "data/applications"})
            if (fs::exists(folder))
                for (const auto& entry : fs::directory_iterator(folder))
                    found.push_back(entry.path().string());
        return found;
    }

    TempDir m_home;
    std::string m_game = m_home / "Games/Orvane";
    std::string m_archive = m_home / "Games/Orvane/1.0标准版.zip";
};

// Every extraction error says what went wrong and asks about the one way on
// that can work; declining ends the program. The player's files stay.
TEST_F(UnzipWindow, EveryExtractionErrorOffersAWayOn)
{
    const std::string good(3 << 20, 'g');
    const Entry program{"StartOrvane.exe", "#!/bin/sh\n", kUtf8Flag, kMadeOnUnix, 0100755u << 16};
    const Entry broken = RawEntry("config/client.ini", Deflate(good.substr(0, 2 << 20), false) + "\x07",
                                  good.size(), Crc(good));
    const std::string longName = std::string(300, 'n') + ".txt";
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        bool blockFolder;  // a file named "Orvane" where the archive wants a folder
        bool confirm;
        std::string question;
        std::function<void()> check;  // after the answer
    } cases[] = {
        {"damaged archive, declined",
         {broken, program},
         false,
         false,
         UnzipErrorQuestion(UnzipEntryDataBroken),
         [&] {
             EXPECT_TRUE(guitest::MessageLoopQuitWithin(3000));
             EXPECT_TRUE(fs::exists(m_archive));  // a later start offers the same
         }},
        {"damaged archive, download again",
         {broken, program},
         false,
         true,
         UnzipErrorQuestion(UnzipEntryDataBroken),
         [&] {
             EXPECT_TRUE(
                 guitest::PumpUntil([] { return IsWindowVisible(DownloadStageWnd()->GetHWND()); }, 3000));
             EXPECT_FALSE(IsWindowVisible(UnzipStageWnd()->GetHWND()));
             EXPECT_FALSE(fs::exists(m_archive));
         }},
        {"a file in the way, named, extracted again once the way is free",
         {{"Orvane/b.txt", "b"}, program},
         true,
         true,
         UnzipErrorQuestion(UnzipPathInTheWay, "Orvane"),
         [&] {
             EXPECT_TRUE(guitest::MessageLoopQuitWithin(30000));  // the game started
             EXPECT_EQ(ReadFile(m_game + "/Orvane/b.txt"), "b");
         }},
        {"a name the disk refuses, another folder",
         {{"a.txt", "a"}, {longName, "x"}, program},
         false,
         true,
         UnzipErrorQuestion(UnzipEntryNameRefused, longName),
         [&] {
             EXPECT_TRUE(
                 guitest::PumpUntil([] { return IsWindowVisible(DirectoryStageWnd()->GetHWND()); }, 3000));
             EXPECT_FALSE(IsWindowVisible(UnzipStageWnd()->GetHWND()));
             EXPECT_TRUE(fs::exists(m_archive));
             EXPECT_EQ(TaskbarProgressShown().state, TaskbarState::None);  // back to the choice
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        fs::remove_all(m_game);
        SetUp();
        Seed("config/client.ini", "player's settings");
        if (c.blockFolder)
            Seed("Orvane", "a file where the archive wants a folder");
        WriteZip(m_archive, c.entries);
        DownloadStageWnd()->archivePath = m_archive;
        DownloadStageWnd()->packageUrl =
            "http://127.0.0.1:9/none.zip";  // nothing listens: the download just fails
        std::string asked;
        TaskbarState stateAsked = TaskbarState::None;
        const bool blockFolder = c.blockFolder;
        std::function<void()> answer = [&, blockFolder] {
            if (!IsWindow(g_hAskWnd)) {
                guitest::Later(50, answer);
                return;
            }
            auto* rec = uikit::FindRec(g_hAskWnd);
            auto* ask = rec ? dynamic_cast<CAskWnd*>(rec->wnd) : nullptr;
            CControlUI* tips = ask ? ask->PaintManager().FindControl("Tips") : nullptr;
            asked = tips ? tips->GetText() : "<no text>";
            stateAsked = TaskbarProgressShown().state;
            Shot(std::string("error-") + std::to_string(&c - cases));
            if (blockFolder)
                fs::remove(m_game + "/Orvane");
            PostMessage(g_hAskWnd, WM_CLOSE, c.confirm ? 1 : 2, 0);
        };
        guitest::Later(50, answer);
        UnzipStageWnd()->ShowWindow(true, true);
        UnzipStageWnd()->StartUnzip(m_archive.c_str(), (m_game + "/").c_str());
        ASSERT_TRUE(guitest::PumpUntil([&] { return !asked.empty() && !IsWindow(g_hAskWnd); }, 30000));
        EXPECT_EQ(asked, c.question);
        EXPECT_EQ(stateAsked, TaskbarState::Error);  // the taskbar button shows the failure
        c.check();
        EXPECT_EQ(ReadFile(m_game + "/config/client.ini"), "player's settings");
    }
}

TEST_F(UnzipWindow, ArchiveWithoutTheStartProgramSaysSo)
{
    WriteZip(m_archive, {{"Orvane/readme.txt", "read me"}, {"Orvane/Start.exe", "x"}});
    ASSERT_TRUE(ExtractUntilText("解压完成，但安装包里没有找到StartOrvane.exe")) << Text();
    Shot("no-start-program");
    EXPECT_FALSE(guitest::MessageLoopQuitWithin(500));
    EXPECT_EQ(TaskbarProgressShown().state, TaskbarState::None);  // done: no bar on the taskbar button
    EXPECT_EQ(ReadFile(m_game + "/Orvane/readme.txt"), "read me");
    // Nothing of the download is thrown away, and no launcher points nowhere.
    EXPECT_TRUE(fs::exists(m_archive));
    EXPECT_TRUE(fs::exists(GetSettingsFilePath()));
    EXPECT_EQ(Launchers(), std::vector<std::string>{});
}

// A start program that does not run leaves the window open with the reason;
// the game is installed, so the download goes and the launchers are made.
TEST_F(UnzipWindow, StartProgramThatCannotRunIsReported)
{
    struct Case {
        const char* what;
        Entry program;
        std::string text;
    } cases[] = {
        {"no execute permission",
         {"bin/StartOrvane.exe", "#!/bin/sh\n", kUtf8Flag, kMadeOnUnix, 0100644u << 16},
         "游戏已安装，但无法启动StartOrvane.exe：没有执行权限"},
        {"a Windows program",
         {"bin/StartOrvane.exe", std::string("MZ\x90\0\3\0\0\0", 8), kUtf8Flag, 20, 0x20},
         "游戏已安装，但无法启动StartOrvane.exe：不是本系统能运行的程序"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        fs::remove_all(m_game);
        fs::remove_all(m_home / "Desktop");
        fs::remove_all(m_home / "data");
        SetUp();
        WriteZip(m_archive, {c.program});
        ASSERT_TRUE(ExtractUntilText(c.text)) << Text();
        Shot(std::string("cannot-start-") + (c.program.versionMadeBy == 20 ? "windows" : "mode"));
        EXPECT_FALSE(guitest::MessageLoopQuitWithin(500));
        EXPECT_TRUE(fs::exists(m_game + "/bin/StartOrvane.exe"));
        EXPECT_FALSE(fs::exists(m_archive));
        EXPECT_FALSE(fs::exists(GetSettingsFilePath()));
        EXPECT_EQ(Launchers().size(), 2u);
    }
}

// An archive made on Windows records no permission bits: the start program is
// made executable, so it starts as it would there.
TEST_F(UnzipWindow, StartProgramFromAWindowsArchiveStarts)
{
    const std::string record = m_home / "started.txt";
    WriteZip(m_archive, {{"bin\\StartOrvane.exe", "#!/bin/sh\npwd > '" + record + "'\n", 0, 20, 0x20}});
    UnzipStageWnd()->ShowWindow(true, true);
    UnzipStageWnd()->StartUnzip(m_archive.c_str(), (m_game + "/").c_str());
    EXPECT_TRUE(guitest::MessageLoopQuitWithin(30000));
    WaitUntil([&] { return fs::exists(record); }, std::chrono::seconds(10));
    EXPECT_EQ(ReadFile(record), m_game + "/bin\n");
    EXPECT_FALSE(fs::exists(m_archive));
    EXPECT_TRUE(fs::exists(m_home / "Desktop/" SHORTCUT_LAUNCHER_NAME));
    EXPECT_TRUE(fs::exists(m_home / "data/applications/" SHORTCUT_LAUNCHER_NAME));
    EXPECT_FALSE(fs::exists(m_home / "Desktop/" SHORTCUT_NAME));
}

// A home where no launcher can be written: the game starts all the same, and
// a notice says there is no shortcut and where the game is started from.
TEST_F(UnzipWindow, WithoutLaunchersTheGameStartsAndTheWindowSaysSo)
{
    fs::remove_all(m_home / "Desktop");
    setenv("XDG_DATA_HOME", "/proc/self/orvane-no-such-folder", 1);
    const std::string record = m_home / "started.txt";
    WriteZip(m_archive, {{"bin/StartOrvane.exe", "#!/bin/sh\npwd > '" + record + "'\n", kUtf8Flag,
                          kMadeOnUnix, 0100755u << 16}});
    std::string notice;
    std::function<void()> answer = [&] {
        if (!IsWindow(g_hAskWnd)) {
            guitest::Later(50, answer);
            return;
        }
        auto* rec = uikit::FindRec(g_hAskWnd);
        auto* ask = rec ? dynamic_cast<CAskWnd*>(rec->wnd) : nullptr;
        CControlUI* tips = ask ? ask->PaintManager().FindControl("Tips") : nullptr;
        notice = tips ? tips->GetText() : "<no text>";
        Shot("no-shortcut");
        DismissAsk();
    };
    guitest::Later(50, answer);
    UnzipStageWnd()->ShowWindow(true, true);
    UnzipStageWnd()->StartUnzip(m_archive.c_str(), (m_game + "/").c_str());
    EXPECT_TRUE(guitest::MessageLoopQuitWithin(30000));
    EXPECT_EQ(notice, UnzipNoShortcutText());
    EXPECT_EQ(notice,
              "游戏已启动，但无法在桌面和应用菜单中创建快捷方式（没有写入权限）。以后请直接运行游戏目录中的"
              "StartOrvane.exe。");
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(record); }, std::chrono::seconds(10)));
    EXPECT_EQ(Launchers(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(m_archive));
}

}  // namespace
