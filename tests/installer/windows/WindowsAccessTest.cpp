// What a screen reader sees of the installer's windows (AccessReader.h): the
// directory window's buttons named by the captions drawn into their
// pictures, its folder box by the prompt and its variants by their
// descriptions; the question window as an alert with its question.

#include <cstdlib>
#include <string>

#include "AccessReader.h"
#include "BaseWnd.h"
#include "BrowserDirWnd.h"
#include "DeploymentSettings.h"
#include "GuiTestSupport.h"
#include "PlayerText.h"
#include "Shell.h"
#include "TempDir.h"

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
