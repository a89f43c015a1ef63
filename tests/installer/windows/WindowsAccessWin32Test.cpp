// What a screen reader sees of the installer's windows on Windows, read as one
// reads them: AccessibleObjectFromWindow on the window, then each child's
// name, role, state and default action through IAccessible (oleacc under
// Wine). The same windows and the same words as the AT-SPI test: the
// directory window's buttons named by the captions drawn into their pictures,
// its folder box by the prompt and its variants by their descriptions; the
// question window as an alert with its question, answered through its button.
#include <winsock2.h>
#include <windows.h>

#include <oleacc.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BaseWnd.h"
#include "BrowserDirWnd.h"
#include "DeploymentSettings.h"
#include "GuiTestSupport.h"
#include "PlayerText.h"
#include "Shell.h"
#include "SupportUtils.h"
#include "WideText.h"

using namespace guitest;

namespace {

class ReadableDirWnd : public CBrowserDirWnd
{
public:
    CPaintManagerUI& pm() { return m_PaintManager; }
};

VARIANT Child(LONG id)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

std::string Take(BSTR text)
{
    std::string out = text ? Utf8FromWide(text) : std::string();
    SysFreeString(text);
    return out;
}

// One element as a reader reads it.
struct Element {
    LONG id = 0;
    LONG role = 0;
    LONG state = 0;
    std::string name, value, description, action;
    bool Has(LONG flag) const { return (state & flag) != 0; }
};

Element Read(IAccessible* acc, LONG id)
{
    Element e;
    e.id = id;
    VARIANT child = Child(id);
    BSTR text = nullptr;
    if (acc->get_accName(child, &text) == S_OK)
        e.name = Take(text);
    text = nullptr;
    if (acc->get_accValue(child, &text) == S_OK)
        e.value = Take(text);
    text = nullptr;
    if (acc->get_accDescription(child, &text) == S_OK)
        e.description = Take(text);
    text = nullptr;
    if (acc->get_accDefaultAction(child, &text) == S_OK)
        e.action = Take(text);
    VARIANT v;
    VariantInit(&v);
    if (acc->get_accRole(child, &v) == S_OK && v.vt == VT_I4)
        e.role = v.lVal;
    VariantInit(&v);
    if (acc->get_accState(child, &v) == S_OK && v.vt == VT_I4)
        e.state = v.lVal;
    return e;
}

// The client object of a window, as a reader in another program gets it.
IAccessible* ClientOf(HWND hwnd)
{
    IAccessible* acc = nullptr;
    HRESULT hr = AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                            reinterpret_cast<void**>(&acc));
    EXPECT_EQ(hr, S_OK);
    return SUCCEEDED(hr) ? acc : nullptr;
}

// The children of the client object; each a simple element of its parent.
std::vector<Element> Children(IAccessible* acc)
{
    std::vector<Element> out;
    long count = 0;
    EXPECT_EQ(acc->get_accChildCount(&count), S_OK);
    for (LONG id = 1; id <= count; ++id) {
        IDispatch* child = nullptr;
        EXPECT_EQ(acc->get_accChild(Child(id), &child), S_FALSE) << id;
        if (child)
            child->Release();
        out.push_back(Read(acc, id));
    }
    return out;
}

Element Find(const std::vector<Element>& elements, LONG role, const std::string& name)
{
    for (const Element& e : elements)
        if (e.role == role && e.name == name)
            return e;
    ADD_FAILURE() << "no element of role " << role << " named \"" << name << "\"";
    return Element();
}

// The window events this program announces, in order.
std::vector<std::pair<DWORD, LONG>>& Heard()
{
    static std::vector<std::pair<DWORD, LONG>> heard;
    return heard;
}
void CALLBACK HearEvent(HWINEVENTHOOK, DWORD event, HWND, LONG object, LONG child, DWORD, DWORD)
{
    if (object == OBJID_CLIENT)
        Heard().emplace_back(event, child);
}

}  // namespace

TEST(ScreenReaderWin32, ReadsTheDirectoryWindowAndAnswersTheQuestion)
{
    REQUIRE_DISPLAY();
    UseSkin();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    remove(GetSettingsFilePath().c_str());
    // A package service that refuses at once: the window waits for no answer.
    SetPackageInfoHost("127.0.0.1:9");
    ReadableDirWnd directory;
    ASSERT_NE(directory.Create(nullptr, WindowTitle(), 0, 0), nullptr);
    CControlUI* info = directory.pm().FindControl("Info");
    ASSERT_TRUE(PumpUntil([&] { return info->GetText() != PlayerText(TextId::PackageInfoWaiting); }, 30000));
    directory.SetControlText("CkDesc1", "Full client");
    directory.SetControlText("CkDesc2", "Small client");
    for (const char* name : {"VersionCk1", "CkDesc1", "VersionCk2", "CkDesc2"})
        directory.SetControlVisible(name, true);
    directory.ShowWindow(true, true);
    ASSERT_TRUE(PumpUntil([&] { return WindowMapped(directory.GetHWND()); }));

    IAccessible* acc = ClientOf(directory.GetHWND());
    ASSERT_NE(acc, nullptr);
    Element window = Read(acc, CHILDID_SELF);
    EXPECT_EQ(window.role, ROLE_SYSTEM_DIALOG);
    EXPECT_EQ(window.name, WindowTitle());
    std::vector<Element> children = Children(acc);
    for (TextId name : {TextId::SkinHomePage, TextId::AccessMinimize, TextId::AccessClose, TextId::SkinBrowse,
                        TextId::SkinStartDownload}) {
        Element button = Find(children, ROLE_SYSTEM_PUSHBUTTON, PlayerText(name));
        EXPECT_FALSE(button.Has(STATE_SYSTEM_INVISIBLE)) << button.name;
        EXPECT_TRUE(button.Has(STATE_SYSTEM_FOCUSABLE)) << button.name;
        EXPECT_EQ(button.action, "Press");
    }
    // The folder's box is named by the prompt above it and says its folder.
    const std::string prompt = directory.pm().FindControl("Desc")->GetText();
    ASSERT_FALSE(prompt.empty());
    Element folder = Find(children, ROLE_SYSTEM_TEXT, prompt);
    EXPECT_EQ(folder.value, directory.pm().FindControl("DirEdit")->GetText());
    EXPECT_FALSE(Find(children, ROLE_SYSTEM_STATICTEXT, prompt).Has(STATE_SYSTEM_FOCUSABLE));
    // Each variant's option is named by its description.
    Element full = Find(children, ROLE_SYSTEM_RADIOBUTTON, "Full client");
    Element small = Find(children, ROLE_SYSTEM_RADIOBUTTON, "Small client");
    EXPECT_TRUE(full.Has(STATE_SYSTEM_FOCUSABLE));
    EXPECT_FALSE(small.Has(STATE_SYSTEM_INVISIBLE));
    EXPECT_EQ(small.action, "Check");
    // The place a reader shows: the option's rectangle on the screen.
    long x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(acc->accLocation(&x, &y, &w, &h, Child(small.id)), S_OK);
    VARIANT hit;
    VariantInit(&hit);
    ASSERT_EQ(acc->accHitTest(x + w / 2, y + h / 2, &hit), S_OK);
    EXPECT_EQ(hit.vt, VT_I4);
    EXPECT_EQ(hit.lVal, small.id);

    // Focus and pressing, as a reader does them, and what it hears of them.
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, HearEvent, GetCurrentProcessId(), 0,
                                         WINEVENT_OUTOFCONTEXT);
    static_cast<COptionUI*>(directory.pm().FindControl("VersionCk1"))->Selected(true);
    ASSERT_TRUE(Read(acc, full.id).Has(STATE_SYSTEM_CHECKED));
    ASSERT_EQ(acc->accSelect(SELFLAG_TAKEFOCUS, Child(small.id)), S_OK);
    EXPECT_TRUE(Read(acc, small.id).Has(STATE_SYSTEM_FOCUSED));
    EXPECT_FALSE(Read(acc, full.id).Has(STATE_SYSTEM_FOCUSED));
    ASSERT_EQ(acc->accDoDefaultAction(Child(small.id)), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return Read(acc, small.id).Has(STATE_SYSTEM_CHECKED); }));
    EXPECT_FALSE(Read(acc, full.id).Has(STATE_SYSTEM_CHECKED));
    // A label is not pressed.
    EXPECT_EQ(acc->accDoDefaultAction(Child(Find(children, ROLE_SYSTEM_STATICTEXT, prompt).id)),
              DISP_E_MEMBERNOTFOUND);
    if (hook) {
        const std::pair<DWORD, LONG> checked{EVENT_OBJECT_STATECHANGE, small.id};
        EXPECT_TRUE(PumpUntil([&] {
            for (const auto& e : Heard())
                if (e == checked)
                    return true;
            return false;
        }));
    }

    // The question: an alert that says it, answered through its OK button
    // from inside the question's own loop.
    const std::string question = PlayerText(TextId::FolderMissing);
    Element alert, ok, cancel;
    bool pressed = false;
    IAccessible* ask = nullptr;
    Later(0, [&] {
        ask = ClientOf(g_hAskWnd);
        if (!ask)
            return;
        alert = Read(ask, CHILDID_SELF);
        std::vector<Element> answers = Children(ask);
        ok = Find(answers, ROLE_SYSTEM_PUSHBUTTON, PlayerText(TextId::AccessOk));
        cancel = Find(answers, ROLE_SYSTEM_PUSHBUTTON, PlayerText(TextId::AccessCancel));
        pressed = ask->accDoDefaultAction(Child(ok.id)) == S_OK;
    });
    // A bound, should the press never arrive: the question then answers "no".
    Later(60000, [] { DismissAsk(); });
    EXPECT_EQ(AskUserAnswer(question.c_str(), true), 1u);
    EXPECT_TRUE(pressed);
    EXPECT_EQ(alert.role, ROLE_SYSTEM_ALERT);
    EXPECT_EQ(alert.name, WindowTitle());
    EXPECT_EQ(alert.description, question);
    EXPECT_FALSE(ok.Has(STATE_SYSTEM_INVISIBLE));
    EXPECT_FALSE(cancel.Has(STATE_SYSTEM_INVISIBLE));

    // The question's window is gone: it says so to a reader that still holds it.
    ASSERT_NE(ask, nullptr);
    EXPECT_FALSE(IsWindow(g_hAskWnd));
    long count = 0;
    EXPECT_EQ(ask->get_accChildCount(&count), RPC_E_DISCONNECTED);
    ask->Release();
    acc->Release();
    if (hook)
        UnhookWinEvent(hook);
    CoUninitialize();
}
