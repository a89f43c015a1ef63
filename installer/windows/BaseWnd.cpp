// The window base of the stage windows and the question window.

#include "BaseWnd.h"

#include "PlayerText.h"
#include "Shell.h"
#include "Stages.h"

// Set before the modal wait begins, so that a newer question or DismissAsk can reach the one still
// open.
HWND g_hAskWnd = nullptr;

namespace {

// What a screen reader calls the buttons whose captions are drawn into their
// pictures, and the progress bar (the labels name the rest).
struct ControlName {
    const char* control;
    TextId name;
};
const ControlName kStageControlNames[] = {
    {"PageHomeBtn", TextId::SkinHomePage},   {"MinBtn", TextId::AccessMinimize},
    {"CloseBtn", TextId::AccessClose},       {"BrowDirBtn", TextId::SkinBrowse},
    {"StartBtn", TextId::SkinStartDownload}, {"StopBtn", TextId::SkinPause},
    {"ContinueBtn", TextId::SkinContinue},   {"Progress", TextId::AccessProgress},
};
// The notice's one button (CloseBtn) shows the confirm button's picture.
const ControlName kAskControlNames[] = {
    {"ConfirmBtn", TextId::AccessOk},
    {"CancelBtn", TextId::AccessCancel},
    {"CloseBtn", TextId::AccessOk},
    {"CloseBtn2", TextId::AccessClose},
};

// Controls a layout lacks are skipped, so one table serves all the stage windows. The words are
// taken in the language chosen at that moment; a later change of language does not rename them.
template <size_t N>
void NameControls(CPaintManagerUI& pm, const ControlName (&names)[N])
{
    for (const ControlName& entry : names)
        if (CControlUI* control = pm.FindControl(entry.control))
            control->SetAccessibleName(PlayerText(entry.name));
}

}  // namespace

CBaseWnd::~CBaseWnd() = default;

LRESULT CBaseWnd::OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    // The base class loads the layout, so it has to run first: before it there are no controls to
    // name.
    LRESULT result = WindowImplBase::OnCreate(uMsg, wParam, lParam, bHandled);
    NameControls(m_PaintManager, kStageControlNames);
    return result;
}

LRESULT CBaseWnd::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    // Marking the message handled keeps it from the default handling, which would destroy the
    // window even after the player declined.
    ConfirmClose();
    bHandled = TRUE;
    return 0;
}

LRESULT CBaseWnd::OnNcHitTest(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    bHandled = TRUE;
    return HTCLIENT;
}

void CBaseWnd::Notify(TNotifyUI& msg)
{
    // The returns below keep the top bar's clicks from OnNotify, so a stage that overrides only
    // OnNotify does not see them. Other clicks and all other notifications go on to it.
    if (msg.sType == "click" && msg.pSender) {
        const CDuiString& name = msg.pSender->GetName();
        if (name == "PageHomeBtn") {
            OpenHomePage();
            return;
        }
        if (name == "MinBtn") {
            MinimizeToTray();
            // Only the window registered for the directory stage gets the start-download tip; the
            // other stages share the second one.
            bool directoryStage = StageWindow(Stage::Directory) == this;
            SetTrayTip(
                PlayerText(directoryStage ? TextId::TrayTipStartDownload : TextId::TrayTipOpenInstaller));
            return;
        }
        if (name == "CloseBtn") {
            ConfirmClose();
            return;
        }
    }
    OnNotify(msg);
}

void CBaseWnd::OnNotify(TNotifyUI&) {}

// The top bar's close button and WM_CLOSE both come through here, so a stage that overrides this
// changes both.
void CBaseWnd::ConfirmClose()
{
    AskCloseProgram();
}

bool AskCloseProgram()
{
    if (!AskUser(PlayerText(TextId::CloseQuestion), true))
        return false;
    // This only queues WM_QUIT. The caller keeps running after true is returned, and the program
    // ends once its message loop reads the message.
    PostQuitMessage(0);
    return true;
}

CControlUI* CBaseWnd::GetDefaultButton()
{
    if (CControlUI* named = WindowImplBase::GetDefaultButton())
        return named;
    // The order matters when several are visible: start wins over continue, and continue over
    // pause. With only StopBtn visible, Enter pauses.
    for (const char* name : {"StartBtn", "ContinueBtn", "StopBtn"}) {
        CControlUI* button = m_PaintManager.FindControl(name);
        if (button && button->IsVisible())
            return button;
    }
    return nullptr;
}

void CBaseWnd::SetControlText(const char* name, const char* text)
{
    if (!name || !text)
        return;
    if (CControlUI* control = m_PaintManager.FindControl(name))
        control->SetText(text);
}

void CBaseWnd::SetControlVisible(const char* name, bool visible)
{
    if (!name)
        return;
    if (CControlUI* control = m_PaintManager.FindControl(name))
        control->SetVisible(visible);
}

// --- the question window ---------------------------------------------------------

CAskWnd::~CAskWnd() = default;

LRESULT CAskWnd::OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    LRESULT result = WindowImplBase::OnCreate(uMsg, wParam, lParam, bHandled);
    NameControls(m_PaintManager, kAskControlNames);
    // A question or a notice: a reader presents it as an alert with its text.
    m_PaintManager.PresentAsAlert(m_PaintManager.FindControl("Tips"));
    return result;
}

LRESULT CAskWnd::OnNcHitTest(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    bHandled = TRUE;
    return HTCLIENT;
}

void CAskWnd::Notify(TNotifyUI& msg)
{
    if (msg.sType != "click" || !msg.pSender)
        return;
    // The code given to Close is what ShowModal returns: 1 for confirm, 2 for the rest.
    // Acknowledging a notice through CloseBtn therefore also gives 2, and AskUser returns false
    // for it.
    const CDuiString& name = msg.pSender->GetName();
    if (name == "ConfirmBtn")
        Close(1);
    else if (name == "CancelBtn" || name == "CloseBtn" || name == "CloseBtn2")
        Close(2);
}

bool AskUser(const char* text, bool question)
{
    return AskUserAnswer(text, question) == 1;
}

UINT AskUserAnswer(const char* text, bool question)
{
    // An open question is answered "not confirmed" before the new one.
    if (IsWindow(g_hAskWnd))
        PostMessage(g_hAskWnd, WM_CLOSE, 2, 0);
    // The close above is only posted, so the older question may still exist while this one is
    // created. The new window is filled in and its handle stored before ShowModal, which does not
    // return until the window has closed; the object is deleted after that.
    auto* wnd = new CAskWnd;
    wnd->Create(nullptr, WindowTitle(), 0, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
    wnd->CenterWindow();
    SetupAskWnd(wnd, text, question);
    g_hAskWnd = wnd->GetHWND();
    UINT result = wnd->ShowModal();
    delete wnd;
    return result;
}

void SetupAskWnd(CAskWnd* wnd, const char* text, bool question)
{
    if (!wnd || !text)
        return;
    // A question shows ConfirmBtn and CancelBtn and hides CloseBtn; a notice does the reverse.
    // CloseBtn2 is not touched and stays as the layout has it.
    CPaintManagerUI& pm = wnd->PaintManager();
    if (CControlUI* c = pm.FindControl("ConfirmBtn"))
        c->SetVisible(question);
    if (CControlUI* c = pm.FindControl("CancelBtn"))
        c->SetVisible(question);
    if (CControlUI* c = pm.FindControl("CloseBtn"))
        c->SetVisible(!question);
    if (CControlUI* c = pm.FindControl("Tips"))
        c->SetText(text);
    // Enter confirms a question and acknowledges a notice; Escape says no.
    pm.SetDefaultButton(question ? "ConfirmBtn" : "CloseBtn");
}

void DismissAsk()
{
    // The 2 travels as the message's wParam and becomes the answer, just as if the player had
    // pressed cancel. Posting returns at once, so the question may still be open when this
    // function ends.
    if (IsWindow(g_hAskWnd))
        PostMessage(g_hAskWnd, WM_CLOSE, 2, 0);
}
