// Every text of every window at its longest fits its control with the fonts
// the set-up script installs: no line or glyph is cut off.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Resources.h"
#include "UIlib.h"

namespace {

// A window's controls from its layout in the skin archive (no window needed).
class Layout
{
public:
    explicit Layout(const char* file)
    {
        ResourceBlock zip{nullptr, 0};
        if (FindResourceBlock(IDR_SKIN_ZIP, RES_TYPE_ZIP, &zip))
            CPaintManagerUI::SetResourceZip(zip.data, static_cast<unsigned>(zip.size));
        std::string xml;
        m_loaded = CPaintManagerUI::LoadResource(file, &xml) && m_pm.LoadLayout(xml);
    }
    bool Loaded() const { return m_loaded; }
    CControlUI* Find(const char* name) const { return m_pm.FindControl(name); }

private:
    CPaintManagerUI m_pm;
    bool m_loaded = false;
};

struct TextCase {
    const char* layout;
    const char* control;
    std::string text;  // empty: the layout's own text
};

// The sizes at their widest as the program writes them ("%.3fMB" and the like).
const std::string kSize = "1023.999MB";
// A long version and variant name, as a package service may send them.
const std::string kVariant = "高清完整版（含全部语音包与高清材质）";
const std::string kVersion = "Orvane1.0.3.20241201";

}  // namespace

TEST(TextFit, EveryWindowsTextsFitAtTheirLongest)
{
    const std::vector<TextCase> cases = {
        {"BrowserDirWnd.xml", "Desc", ""},
        // Two lines: the version and variant, then the size.
        {"BrowserDirWnd.xml", "Info", kVersion + kVariant + "，客户端大小" + kSize},
        {"BrowserDirWnd.xml", "NeedSpace", "所需空间：" + kSize},
        {"BrowserDirWnd.xml", "LeftSpace", "剩余空间：" + kSize},
        {"BrowserDirWnd.xml", "CkDesc1", "完整版"},
        {"BrowserDirWnd.xml", "CkDesc2", "精简版（不含高清材质）"},
        {"AskWnd.xml", "Tips", "关闭下载器后下载和安装将中止，是否确认关闭下载器？"},
        {"AskWnd.xml", "Tips", "你当前的客户端版本不是最新版本，需要重新下载，你确定要这么做吗？"},
        {"AskWnd.xml", "Tips", "下载路径不存在，是否创建新的文件夹?"},
        {"AskWnd.xml", "Tips", "当前路径错误，请修改路径。"},
        {"CheckWnd.xml", "Tips", "正在校验MD5文件，请稍候..."},
        // A repair that meets something of the player's in a file's place (its notice).
        {"AskWnd.xml", "Tips",
         "修复未完成：游戏目录中的“data/textures/terrain.pak”挡住了 1 "
         "个游戏文件（此处应是文件，却是文件夹），"
         "请移走或删除它后重新开始。"},
        {"DownloadWnd.xml", "ProgressDesc", kVersion + "完整版，" + kSize + "/" + kSize + "，100.0%"},
        {"DownloadWnd.xml", "SpeedDesc", kSize + "/s，剩余时间99:59:59"},
        {"DownloadWnd.xml", "SpeedDesc", "获取补丁包大小失败"},
        // The widest of the offered rates, and one written into the settings by hand.
        {"DownloadWnd.xml", "SpeedLimitBtn", "限速：20 MB/s"},
        {"DownloadWnd.xml", "SpeedLimitBtn", "限速：1023.99 KB/s"},
        {"UnzipWnd.xml", "ProgressDesc", "磁盘空间不足，无法解压(-104)"},
        {"UnzipWnd.xml", "ProgressDesc", "正在解压缩：100.0%"},
        // A write's failure names its place in the folder, shortened to 10 characters at each end.
        {"UnzipWnd.xml", "ProgressDesc", "解压出现异常，无法写入安装目录中的“data/textu…errain.pak”(3)"},
        {"UnzipWnd.xml", "ProgressDesc",
         "安装目录中的“data/textu…errain.pak”挡住了游戏文件，请移走或删除它(8)"},
        {"UnzipWnd.xml", "ProgressDesc", "没有写入安装目录中“data/textu…errain.pak”的权限，请检查权限(9)"},
        {"UnzipWnd.xml", "ProgressDesc", "写入安装目录中的“data/textu…errain.pak”时磁盘已满，请腾出空间(10)"},
    };
    for (const TextCase& c : cases) {
        Layout layout(c.layout);
        ASSERT_TRUE(layout.Loaded()) << c.layout;
        CControlUI* control = layout.Find(c.control);
        ASSERT_NE(control, nullptr) << c.layout << " " << c.control;
        std::string text = c.text.empty() ? control->GetText() : c.text;
        ASSERT_FALSE(text.empty());
        EXPECT_TRUE(control->TextFits(text)) << c.layout << " " << c.control << ": " << text;
    }
}

TEST(TextFit, TextsThatNeedMoreRoomAreReported)
{
    Layout browser("BrowserDirWnd.xml");
    ASSERT_TRUE(browser.Loaded());
    // Three lines in the two-line info box; a variant name wider than its label;
    // one word wider than a box that cannot wrap it.
    EXPECT_FALSE(
        browser.Find("Info")->TextFits(kVersion + kVariant + kVariant + kVariant + "，客户端大小" + kSize));
    EXPECT_FALSE(browser.Find("CkDesc1")->TextFits(kVariant));
    EXPECT_FALSE(browser.Find("NeedSpace")->TextFits(std::string(60, 'W')));
    EXPECT_TRUE(browser.Find("Info")->TextFits(""));
}
