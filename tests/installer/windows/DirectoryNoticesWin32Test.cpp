// The directory window's checks on Windows, against what the system says of
// the drive: its type and its free space for real (GetDriveType,
// GetDiskFreeSpaceEx under Wine). The drives come from
// tests/support/wine-drives.sh: D: a folder that Wine reports as a fixed disk
// or as a CD-ROM drive, T: a disk of 1 MiB (where the run may mount).
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BaseWnd.h"
#include "BrowserDirWnd.h"
#include "DeploymentSettings.h"
#include "Gbk.h"
#include "GuiTestSupport.h"
#include "Paths.h"
#include "StageWindowAccess.h"
#include "SupportUtils.h"
#include "TestMirror.h"
#include "win32/UIInternalWin32.h"

namespace fs = std::filesystem;

namespace {

const char kNotFixed[] = "请选择本机硬盘上的文件夹。";
const char kTooLittleSpace[] = "磁盘空间不足。";
const char kCreate[] = "下载路径不存在，是否创建新的文件夹?";

// The text of the question window on the screen, or "".
std::string OpenQuestion()
{
    if (!IsWindow(g_hAskWnd) || !IsWindowVisible(g_hAskWnd))
        return "";
    auto* ask = dynamic_cast<CAskWnd*>(uikit::KitWindowObject(g_hAskWnd));
    CControlUI* tips = ask ? ask->PaintManager().FindControl("Tips") : nullptr;
    return tips ? tips->GetText() : "";
}

class DirectoryNotices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
        guitest::UseSkin();
        remove(GetSettingsFilePath().c_str());
        SetPackageInfoHost("127.0.0.1:" + std::to_string(m_mirror.Port()));
        CBrowserDirWnd::SetFreeSpaceSource(nullptr);  // the drive's own figures
    }
    void TearDown() override
    {
        DestroyStageWindows();
        remove(GetSettingsFilePath().c_str());
    }

    // Offers one variant that needs this many bytes, and opens the windows.
    void Open(const std::string& needSpace)
    {
        m_mirror.AddData("/Default.ashx",
                         Utf8ToGbk("[标准版]\r\nVersion=1.0.2\r\nSize=1048576\r\nNeedSpace=" + needSpace +
                                   "\r\nMd5=0123456789abcdef0123456789abcdef\r\n"
                                   "Url=http://127.0.0.1:9/none.zip\r\n"));
        CreateStageWindows(nullptr);
        ASSERT_TRUE(guitest::PumpUntil([] { return !DirectoryStageWnd()->IsQueryRunning(); }, 30000));
    }

    // Presses Start with dir in the folder box; returns the questions it
    // asked, each answered "no" (a notice's only button).
    std::vector<std::string> Start(const std::string& dir)
    {
        CBrowserDirWnd* wnd = DirectoryStageWnd();
        wnd->GetControl("DirEdit")->SetText(dir.c_str());
        std::vector<std::string> asked;
        bool done = false;
        std::function<void()> look = [&] {
            const std::string text = OpenQuestion();
            if (!text.empty()) {
                asked.push_back(text);
                DismissAsk();
            }
            if (!done)
                guitest::Later(50, look);
        };
        guitest::Later(50, look);
        wnd->OnStart();  // returns once its question is closed
        done = true;
        guitest::Pump(100);
        return asked;
    }

    TestMirror m_mirror;
};

TEST_F(DirectoryNotices, DriveDOffersAndChecksByItsType)
{
    const char* driveD = getenv("ORVANE_TEST_DRIVE_D");
    if (!driveD || !*driveD)
        GTEST_SKIP() << "needs a D: drive of a known kind: runs as wine_directory_notices_d_* through "
                        "tests/support/wine-drives.sh";
    const std::string kind = driveD;
    Open("1048576");
    // The offered folder follows the drive type.
    const std::string offered = DirectoryStageWnd()->GetControl("DirEdit")->GetText();
    EXPECT_EQ(offered, GetDefaultInstallFolder());
    EXPECT_EQ(offered == "D:\\Games\\Orvane", kind == "fixed") << offered;

    const std::vector<std::string> asked = Start("D:\\Games\\Orvane");
    if (kind == "fixed") {
        // Past the drive and space checks: the question to create the folder,
        // declined, so nothing is made.
        EXPECT_EQ(asked, std::vector<std::string>{kCreate});
    } else {
        EXPECT_EQ(asked, std::vector<std::string>{kNotFixed});
    }
    EXPECT_FALSE(fs::exists("D:\\Games"));
}

TEST_F(DirectoryNotices, TooLittleSpaceOnDriveC)
{
    // More than any test machine's disk.
    Open("1125899906842624");
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::string onC = fs::path(temp).string() + "orvane-notices-never-made";
    EXPECT_EQ(Start(onC), std::vector<std::string>{kTooLittleSpace});
    EXPECT_FALSE(fs::exists(onC));
}

TEST_F(DirectoryNotices, TooLittleSpaceOnADriveOfOneMiB)
{
    const char* full = getenv("ORVANE_TEST_FULL_DRIVE");
    if (!full || !*full) {
        const char* note = getenv("ORVANE_TEST_DRIVES_NOTE");
        GTEST_SKIP() << (note && *note ? note
                                       : "needs a drive of 1 MiB: runs as wine_directory_notices_small_drive "
                                         "through tests/support/wine-drives.sh");
    }
    const std::string onT = std::string(full) + "Games\\Orvane";
    Open("2097152");
    EXPECT_EQ(Start(onT), std::vector<std::string>{kTooLittleSpace});
    DestroyStageWindows();
    Open("524288");
    EXPECT_EQ(Start(onT), std::vector<std::string>{kCreate});
    EXPECT_FALSE(fs::exists(onT));
}

}  // namespace
