// The extraction window for real: the ends of an extraction the player sees
// (a broken archive, no start program, a start program that cannot run, a
// start program from a Windows archive), with the files on disk before and after.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "Files.h"
#include "GuiTestSupport.h"
#include "Shell.h"
#include "StageWindowAccess.h"
#include "SupportUtils.h"
#include "TempDir.h"
#include "TestZip.h"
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

// The data of an entry is broken: the window names the error instead of
// standing at a percentage, and the player's file of the same name stays.
TEST_F(UnzipWindow, BrokenEntryIsAnErrorAndLosesNothing)
{
    const std::string good(3 << 20, 'g');
    Seed("config/client.ini", "player's settings");
    WriteZip(m_archive, {RawEntry("config/client.ini", Deflate(good.substr(0, 2 << 20), false) + "\x07",
                                  good.size(), Crc(good)),
                         {"StartOrvane.exe", "#!/bin/sh\n", kUtf8Flag, kMadeOnUnix, 0100755u << 16}});
    ASSERT_TRUE(ExtractUntilText(UnzipErrorText(UnzipEntryDataBroken))) << Text();
    Shot("broken-entry");
    EXPECT_FALSE(guitest::MessageLoopQuitWithin(500));
    EXPECT_EQ(ReadFile(m_game + "/config/client.ini"), "player's settings");
    EXPECT_FALSE(fs::exists(m_game + "/StartOrvane.exe"));
    EXPECT_TRUE(fs::exists(m_archive));
    EXPECT_TRUE(fs::exists(GetSettingsFilePath()));
}

TEST_F(UnzipWindow, ArchiveWithoutTheStartProgramSaysSo)
{
    WriteZip(m_archive, {{"Orvane/readme.txt", "read me"}, {"Orvane/Start.exe", "x"}});
    ASSERT_TRUE(ExtractUntilText("解压完成，但安装包里没有找到StartOrvane.exe")) << Text();
    Shot("no-start-program");
    EXPECT_FALSE(guitest::MessageLoopQuitWithin(500));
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

}  // namespace
