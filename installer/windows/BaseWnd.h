// The base of the four stage windows and the question window.
#pragma once

#include "UIlib.h"

// Base of the stage windows: handles the three buttons of the top bar
// (home page, minimise, close), turns every close request into the close
// question, and passes every other notification to OnNotify.
class CBaseWnd : public WindowImplBase
{
public:
    ~CBaseWnd() override;

    // WM_CREATE: the layout's controls, named for screen readers.
    LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    // WM_CLOSE: asks the close question; the window itself never closes.
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    // Every point is client area.
    LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void Notify(TNotifyUI& msg) override;

    // The stage's own handler of the notifications not consumed here.
    virtual void OnNotify(TNotifyUI& msg);
    // Asks the close question; quits the program when the user confirms.
    virtual void ConfirmClose();
    // Enter with no focused control presses the stage's main action: the
    // default button its class named, else the first visible of the start,
    // continue and pause buttons.
    CControlUI* GetDefaultButton() override;

    // Sets the text / visibility of a control of this window found by name;
    // a null argument or a missing control is skipped.
    void SetControlText(const char* name, const char* text);
    void SetControlVisible(const char* name, bool visible);

protected:
    CDuiString GetSkinFolder() override { return ""; }
};

// The small modal message window: a question (confirm, cancel) or a notice
// (one close button).
class CAskWnd : public WindowImplBase
{
public:
    ~CAskWnd() override;
    // WM_CREATE: the layout's controls, named for screen readers, in an alert.
    LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void Notify(TNotifyUI& msg) override;

    // Kit access for SetupAskWnd.
    CPaintManagerUI& PaintManager() { return m_PaintManager; }

protected:
    const char* GetWindowClassName() const override { return "AskWnd"; }
    CDuiString GetSkinFolder() override { return ""; }
    CDuiString GetSkinFile() override { return "AskWnd.xml"; }
};

// The question window shown last; never cleared (test it with IsWindow).
extern HWND g_hAskWnd;

// Shows text in the question window and waits for it to close. question:
// confirm and cancel buttons; otherwise a notice with one close button.
// True only when the user confirmed. A question still open is answered "not
// confirmed" first. Other windows keep working meanwhile.
bool AskUser(const char* text, bool question);
// The same, with the way it ended: 1 confirmed; 2 declined (a button, Escape,
// a newer question, DismissAsk); 0 ended otherwise, as when the program quits.
UINT AskUserAnswer(const char* text, bool question);
// Prepares a created question window: the buttons of its form and the text.
// A null text leaves the layout as loaded.
void SetupAskWnd(CAskWnd* wnd, const char* text, bool question);
// Closes a question that is still open; its AskUser returns false.
void DismissAsk();

// The close question of the whole program (stage windows, the shell window,
// the window manager's close): quits when the user confirms, and says so.
bool AskCloseProgram();

// Opens the game's home page (HomePageUrl) in the default browser.
void OpenHomePage();
