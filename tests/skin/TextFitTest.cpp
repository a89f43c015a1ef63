// Every text of every window at its longest fits its control with the fonts
// the set-up script installs, in Chinese and in English: no line or glyph is
// cut off.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlayerText.h"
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
    std::string text;
};

// The sizes at their widest as the program writes them ("%.3fMB" and the like).
const std::string kSize = "1023.999MB";
// A long version and variant name, as a package service may send them.
const std::string kVariant = "高清完整版（含全部语音包与高清材质）";
const std::string kVersion = "Orvane1.0.3.20241201";
// The version an installation's record names, as the questions name it.
const std::string kRecordVersion = "1.0.3.20241201";

// Each window's texts in the player's language, at their longest.
std::vector<TextCase> CasesInTheChosenLanguage()
{
    const std::string place = "data/textu…errain.pak";  // shortened to 10 characters at each end
    return {
        {"BrowserDirWnd.xml", "Desc", PlayerText(TextId::ChooseFolderPrompt)},
        // Two lines: the version and variant, then the size.
        {"BrowserDirWnd.xml", "Info", PlayerText(TextId::PackageSummary, {kVersion, kVariant, kSize})},
        {"BrowserDirWnd.xml", "Info", PlayerText(TextId::PackageInfoFailed)},
        {"BrowserDirWnd.xml", "Info", PlayerText(TextId::PackageInfoCertificate)},
        {"BrowserDirWnd.xml", "NeedSpace", PlayerText(TextId::NeedSpace, {kSize})},
        {"BrowserDirWnd.xml", "LeftSpace", PlayerText(TextId::FreeSpace, {kSize})},
        // The variants' names are the package service's, in its language.
        {"BrowserDirWnd.xml", "CkDesc1", "完整版"},
        {"BrowserDirWnd.xml", "CkDesc2", "精简版（不含高清材质）"},
        {"AskWnd.xml", "Tips", PlayerText(TextId::CloseQuestion)},
        {"AskWnd.xml", "Tips", PlayerText(TextId::ArchiveOutdatedQuestion)},
        {"AskWnd.xml", "Tips", PlayerText(TextId::FolderMissing)},
        {"AskWnd.xml", "Tips", PlayerText(TextId::FolderWrongPath)},
        {"AskWnd.xml", "Tips", PlayerText(TextId::FolderHoldsGame)},
        {"AskWnd.xml", "Tips", PlayerText(TextId::FolderHoldsNamedGame, {kVersion + kVariant})},
        {"AskWnd.xml", "Tips", PlayerText(TextId::FolderNotWritable)},
        {"AskWnd.xml", "Tips", PlayerText(TextId::RepairQuestion, {kRecordVersion})},
        {"AskWnd.xml", "Tips", PlayerText(TextId::UpdateQuestion, {kRecordVersion, kRecordVersion})},
        {"AskWnd.xml", "Tips", PlayerText(TextId::TrustMismatch)},
        {"AskWnd.xml", "Tips", PlayerText(TextId::TrustRedirect)},
        {"AskWnd.xml", "Tips", PlayerText(TextId::DownloadDoneElsewhere)},
        {"AskWnd.xml", "Tips",
         PlayerText(TextId::NoShortcutNotStarted,
                    {PlayerText(TextId::ShortcutPlaceDesktopAndMenu), "StartOrvane"})},
        {"CheckWnd.xml", "Tips", PlayerText(TextId::CheckingMd5, {"..."})},
        // A repair that meets something of the player's in a file's place (its notice).
        {"AskWnd.xml", "Tips",
         WindowSentence(PlayerText(TextId::RoadEntryBlocked,
                                   {PlayerText(TextId::RoadRepairIncomplete), "data/textures/terrain.pak",
                                    PlayerText(TextId::RoadFolderWhereFileGoes), "1"}))},
        {"AskWnd.xml", "Tips",
         WindowSentence(PlayerText(TextId::RoadEntriesLeftAlone, {PlayerText(TextId::RoadUpdateIncomplete),
                                                                  "12", "data/textures/terrain.pak"}))},
        {"AskWnd.xml", "Tips",
         WindowSentence(PlayerText(TextId::RoadEntryNotWritten,
                                   {PlayerText(TextId::RoadUpdateIncomplete), "data/textures/terrain.pak"}))},
        {"DownloadWnd.xml", "ProgressDesc",
         PlayerText(TextId::DownloadProgress, {kVersion + "完整版", kSize, kSize, "100.0"})},
        {"DownloadWnd.xml", "SpeedDesc",
         PlayerText(TextId::DownloadSpeedTimeLeft, {kSize + "/s", "99:59:59"})},
        {"DownloadWnd.xml", "SpeedDesc", PlayerText(TextId::DownloadSizeUnknown)},
        // The widest of the offered rates, and one written into the settings by hand.
        {"DownloadWnd.xml", "SpeedLimitBtn", PlayerText(TextId::SpeedLimitCaption, {"20 MB/s"})},
        {"DownloadWnd.xml", "SpeedLimitBtn", PlayerText(TextId::SpeedLimitCaption, {"1023.99 KB/s"})},
        {"DownloadWnd.xml", "SpeedLimitBtn",
         PlayerText(TextId::SpeedLimitCaption, {PlayerText(TextId::SpeedLimitOff)})},
        {"UnzipWnd.xml", "ProgressDesc", PlayerText(TextId::UnzipNoSpace, {"-104"})},
        {"UnzipWnd.xml", "ProgressDesc", PlayerText(TextId::UnzipProgress, {"100.0"})},
        // A write's failure names its place in the folder.
        {"UnzipWnd.xml", "ProgressDesc", PlayerText(TextId::UnzipWriteFailedAt, {place, "3"})},
        {"UnzipWnd.xml", "ProgressDesc", PlayerText(TextId::UnzipPathInTheWay, {place, "8"})},
        {"UnzipWnd.xml", "ProgressDesc", PlayerText(TextId::UnzipNoPermission, {place, "9"})},
        {"UnzipWnd.xml", "ProgressDesc", PlayerText(TextId::UnzipDiskFull, {place, "10"})},
        {"UnzipWnd.xml", "ProgressDesc", PlayerText(TextId::UnzipEntryNameRefused, {place, "7"})},
    };
}

}  // namespace

TEST(TextFit, EveryWindowsTextsFitAtTheirLongestInBothLanguages)
{
    for (Language language : {Language::Chinese, Language::English}) {
        ChoosePlayerLanguage(language);
        SCOPED_TRACE(language == Language::Chinese ? "Chinese" : "English");
        for (const TextCase& c : CasesInTheChosenLanguage()) {
            Layout layout(c.layout);
            ASSERT_TRUE(layout.Loaded()) << c.layout;
            CControlUI* control = layout.Find(c.control);
            ASSERT_NE(control, nullptr) << c.layout << " " << c.control;
            ASSERT_FALSE(c.text.empty());
            EXPECT_TRUE(control->TextFits(c.text)) << c.layout << " " << c.control << ": " << c.text;
        }
    }
    ChoosePlayerLanguage(Language::Chinese);
}

// The layout's own prompt is the table's Chinese one (the window sets it
// from the table, so the two must not drift apart).
TEST(TextFit, TheLayoutsPromptIsTheTablesChinese)
{
    Layout layout("BrowserDirWnd.xml");
    ASSERT_TRUE(layout.Loaded());
    EXPECT_EQ(layout.Find("Desc")->GetText(), PlayerTextIn(TextId::ChooseFolderPrompt, Language::Chinese));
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
