// What a screen reader sees of the kit's windows: the kit's controls as
// AT-SPI presents them (AccessReader.h), in windows built from small layouts.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AccessReader.h"
#include "Files.h"
#include "GuiTestSupport.h"
#include "TempDir.h"
#include "TestZip.h"
#include "UIlib.h"

using namespace accessreader;
using namespace guitest;

namespace {

// Two options named by the labels after them, an edit box named by the
// prompt before it, a picture button named by its layout, one named by its
// caption, a hidden one, a progress bar and a decoration that readers skip.
const char kLayout[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="320,240">
  <VerticalLayout name="Root" pos="0,0,320,240">
    <Button name="HomeBtn" pos="10,10,60,30" accname="Home page" />
    <Text name="Prompt" pos="10,40,300,58" text="Choose a folder:" />
    <Edit name="FolderEdit" pos="10,60,200,82" labelledby="Prompt" />
    <Option name="Variant1" pos="10,90,30,110" group="variant" selected="true" labelledby="Variant1Desc" />
    <Text name="Variant1Desc" pos="35,90,300,110" text="Full client" />
    <Option name="Variant2" pos="10,115,30,135" group="variant" labelledby="Variant2Desc" />
    <Text name="Variant2Desc" pos="35,115,300,135" text="Small client" />
    <Control name="Decor" pos="0,140,320,150" />
    <Progress name="Progress" pos="10,150,310,160" min="0" max="200" value="50" accname="Download progress" />
    <Button name="StartBtn" pos="10,170,100,200" text="Start" />
    <Button name="ContinueBtn" pos="110,170,200,200" accname="Continue" visible="false" />
    <Text name="Status" pos="210,170,310,200" text="idle" />
  </VerticalLayout>
</Window>
)";

const char kAlertLayout[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="200,100">
  <VerticalLayout name="Root" pos="0,0,200,100">
    <Text name="Tips" pos="10,10,190,50" text="Delete the old files?" />
    <Button name="ConfirmBtn" pos="10,60,90,90" accname="OK" />
  </VerticalLayout>
</Window>
)";

class AccessWnd : public WindowImplBase
{
public:
    explicit AccessWnd(std::string skin) : m_skin(std::move(skin)) {}
    const char* GetWindowClassName() const override { return "AccessWnd"; }
    CDuiString GetSkinFolder() override { return ""; }
    CDuiString GetSkinFile() override { return m_skin; }
    void Notify(TNotifyUI& msg) override
    {
        notes.push_back(msg.sType + ":" + (msg.pSender ? msg.pSender->GetName() : ""));
        if (msg.sType == "click" && onClick)
            onClick(msg.pSender->GetName());
    }
    CPaintManagerUI& pm() { return m_PaintManager; }
    CControlUI* Find(const char* name) { return m_PaintManager.FindControl(name); }

    std::vector<std::string> notes;
    std::function<void(const std::string&)> onClick;

private:
    std::string m_skin;
};

// The skin archive of the two layouts, in memory for the whole run.
void UseAccessSkin()
{
    static std::string zip = [] {
        TempDir dir;
        std::string path = (dir.path() / "skin.zip").string();
        testzip::WriteZip(path, {{"Access.xml", kLayout}, {"Alert.xml", kAlertLayout}});
        return ReadFile(path);
    }();
    CPaintManagerUI::SetResourceZip(zip.data(), static_cast<unsigned>(zip.size()));
}

std::unique_ptr<AccessWnd> ShowWnd(const char* skin, const char* title)
{
    auto wnd = std::make_unique<AccessWnd>(skin);
    EXPECT_NE(wnd->Create(nullptr, title, 0, 0), nullptr);
    wnd->CenterWindow();
    wnd->ShowWindow(true, true);
    EXPECT_TRUE(PumpUntil([&] { return WindowMapped(wnd->GetHWND()); }));
    return wnd;
}

}  // namespace

TEST(ScreenReader, SeesEveryControlWithItsRoleNameAndState)
{
    REQUIRE_ACCESSIBILITY_BUS();
    UseAccessSkin();
    auto wnd = ShowWnd("Access.xml", "Access test");
    auto alert = ShowWnd("Alert.xml", "Question");
    alert->pm().PresentAsAlert(alert->Find("Tips"));
    wnd->pm().SetFocus(wnd->Find("StartBtn"));

    ReaderRun run = RunReader();
    SKIP_WITHOUT_READER(run);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // The windows: a frame named by its title, an alert with its message.
    EXPECT_EQ(run.Object("frame", "Access test").depth, 0);
    EXPECT_EQ(run.Object("alert", "Question").description, "Delete the old files?");

    struct Case {
        const char* role;
        const char* name;
        std::vector<std::string> states;     // present
        std::vector<std::string> notStates;  // absent
        const char* actions;
    };
    const Case cases[] = {
        {"push button", "Home page", {"focusable", "showing", "visible", "enabled"}, {"focused"}, "click"},
        {"push button", "Start", {"focusable", "focused", "showing"}, {}, "click"},
        {"push button", "Continue", {"focusable"}, {"showing", "visible"}, "click"},
        {"label", "Choose a folder:", {"showing"}, {"focusable"}, ""},
        {"radio button", "Full client", {"checkable", "checked", "focusable"}, {}, "click"},
        {"radio button", "Small client", {"checkable", "focusable"}, {"checked"}, "click"},
        {"progress bar", "Download progress", {"showing"}, {"focusable"}, ""},
        {"push button", "OK", {"showing"}, {}, "click"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen = run.Object(c.role, c.name);
        for (const std::string& state : c.states)
            EXPECT_TRUE(seen.Has(state)) << state << " in " << seen.states;
        for (const std::string& state : c.notStates)
            EXPECT_FALSE(seen.Has(state)) << state << " in " << seen.states;
        EXPECT_EQ(seen.actions, c.actions);
    }

    // An option is named by the label after it and belongs to its group.
    EXPECT_EQ(run.Object("radio button", "Full client").relations,
              "labelled-by:Full client,member-of:Full client,member-of:Small client");
    // The edit box is the entry itself, named by the window's prompt.
    Seen entry = run.Object("text", "Choose a folder:");
    EXPECT_NE(entry.relations.find("labelled-by:Choose a folder:"), std::string::npos) << entry.relations;
    EXPECT_NE(run.Object("label", "Choose a folder:").relations.find("label-for:Choose a folder:"),
              std::string::npos);
    // The value, and its percentage as its text.
    EXPECT_EQ(run.Object("progress bar", "Download progress").value, "50/0/200 25%");
    // Decoration and the layout's container are not there for a reader.
    for (const Seen& s : run.objects) {
        EXPECT_NE(s.name, "Decor");
        EXPECT_NE(s.name, "Root");
    }
}

TEST(ScreenReader, PressesAButtonAndHearsFocusSelectionValueAndShowing)
{
    REQUIRE_ACCESSIBILITY_BUS();
    UseAccessSkin();
    auto wnd = ShowWnd("Access.xml", "Access test");
    wnd->onClick = [&](const std::string& name) {
        if (name != "StartBtn")
            return;
        // What a window does as the road goes on, each heard by the reader;
        // the label saying "done" comes last, so the reader knows it heard all.
        wnd->pm().SetFocus(wnd->Find("HomeBtn"));
        static_cast<COptionUI*>(wnd->Find("Variant2"))->Selected(true);
        static_cast<CProgressUI*>(wnd->Find("Progress"))->SetValue(150);
        wnd->Find("ContinueBtn")->SetVisible(true);
        wnd->Find("Variant2Desc")->SetText("Small client, 2 GB");
        wnd->Find("Status")->SetText("done");
    };

    ReaderRun run = RunReader({"Start"});
    SKIP_WITHOUT_READER(run);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(wnd->notes, (std::vector<std::string>{"click:StartBtn", "selectchanged:Variant2"}));
    for (const char* event : {
             "object:state-changed:focused | Home page | 1",
             "object:state-changed:checked | Small client | 1",
             "object:state-changed:checked | Full client | 0",
             "object:property-change:accessible-value | Download progress | 0 | 150/0/200 75%",
             "object:state-changed:showing | Continue | 1",
             // A label's new text renames the option it labels.
             "object:property-change:accessible-name | Small client, 2 GB | 0 | radio button",
         })
        EXPECT_TRUE(run.HeardEvent(event)) << event << "\n" << run.output;
}
