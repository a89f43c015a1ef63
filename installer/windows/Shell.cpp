// The shell window's behaviour on every system: the dialog procedure, dragging
// the window group, placing and creating the stage windows, the tray record
// and the log. What differs by system is in ShellGtk.cpp and ShellWin32.cpp.

#include "Shell.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "BaseWnd.h"
#include "PlayerText.h"
#include "ShellSystem.h"
#include "Stages.h"
#include "SupportLog.h"
#include "SupportUtils.h"

const char* WindowTitle()
{
    return PlayerText(TextId::WindowTitle);
}

const char* SkinLanguageFolder()
{
    return PlayerLanguage() == Language::English ? "en" : "";
}

HWND g_hShellWnd = nullptr;

TrayIconData g_nidTray;
int g_bTrayIcon = 0;

namespace {

// Drag state of the shell window: the frame follows the mouse and the window
// moves once, when the button is released.
bool g_bDragFirstMove = true;
bool g_bDragging = false;
DWORD g_ptDragAnchor = 0;
RECT g_rcDragFrame = {0, 0, 0, 0};

TaskbarProgress g_taskbarProgress;

const char LOG_FILE_NAME[] = "InstallOrvaneLog.txt";
char g_logMessage[10240];

// The signed 16-bit difference of two packed coordinates.
int Delta16(WORD a, WORD b)
{
    return static_cast<short>(static_cast<WORD>(a - b));
}

// The stage windows' handles in creation order; null where none exists.
template <typename Visit>
void ForEachStageWindow(Visit visit)
{
    for (int i = 0; i < kStageCount; ++i)
        if (HWND stage = StageWindowHandle(static_cast<Stage>(i)))
            visit(stage);
}

}  // namespace

bool IsShellDragging()
{
    return g_bDragging;
}

bool IsShellDragFirstMove()
{
    return g_bDragFirstMove;
}

INT_PTR ShellDialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_MOVE:
        ForEachStageWindow([hWnd](HWND stage) { PlaceStageWindow(hWnd, stage); });
        return TRUE;
    case WM_LBUTTONDOWN:
        if (GetCapture() != g_hShellWnd)
            SetCapture(hWnd);
        return TRUE;
    case WM_MOUSEMOVE:
        if (GetCapture() == g_hShellWnd && wParam == MK_LBUTTON)
            OnShellDragMove(hWnd, lParam);
        return FALSE;
    case WM_LBUTTONUP:
        OnShellDragEnd(hWnd, lParam);
        return FALSE;
    case WM_TRAYICON:
        if (lParam == WM_LBUTTONDOWN || lParam == kTrayNoticeClicked)
            RestoreFromTray();
        return TRUE;
    case WM_SIZE:
        // Restored from the taskbar by the player: the group is back.
        if (wParam == SIZE_RESTORED && g_bTrayIcon && !IsTrayIconShown())
            RestoreFromTray();
        return TRUE;
    case WM_CLOSE:
        // The taskbar's close and the window manager's close key reach the
        // shell window, which stands for the program: ask as the close button does.
        AskCloseProgram();
        return TRUE;
    }
    return ShellSystemMessage(hWnd, msg, wParam, lParam) ? TRUE : FALSE;
}

void OnShellDragMove(HWND hWnd, LPARAM lParam)
{
    RECT rc;
    GetWindowRect(hWnd, &rc);
    if (g_bDragFirstMove) {
        g_ptDragAnchor = static_cast<DWORD>(lParam);
        g_bDragFirstMove = false;
        g_bDragging = true;
    } else {
        DrawDragFrame(g_rcDragFrame);
    }
    int dx = Delta16(LOWORD(lParam), LOWORD(g_ptDragAnchor));
    int dy = Delta16(HIWORD(lParam), HIWORD(g_ptDragAnchor));
    g_rcDragFrame = {rc.left + dx, rc.top + dy, rc.right + dx, rc.bottom + dy};
    DrawDragFrame(g_rcDragFrame);
}

void OnShellDragEnd(HWND hWnd, LPARAM lParam)
{
    ReleaseCapture();
    if (!g_bDragging)
        return;
    DrawDragFrame(g_rcDragFrame);
    int dx = Delta16(LOWORD(lParam), LOWORD(g_ptDragAnchor));
    int dy = Delta16(HIWORD(lParam), HIWORD(g_ptDragAnchor));
    g_bDragFirstMove = true;
    g_bDragging = false;
    RECT rc;
    GetWindowRect(hWnd, &rc);
    MoveWindow(hWnd, rc.left + dx, rc.top + dy, rc.right - rc.left, rc.bottom - rc.top, TRUE);
}

void RunStageWindows()
{
    CreateStageWindows(g_hShellWnd);

    if (g_hShellWnd)
        ForEachStageWindow([](HWND stage) { PlaceStageWindow(g_hShellWnd, stage); });

    GoToStage(nullptr, Stage::Directory);

    CPaintManagerUI::MessageLoop();

    DestroyStageWindows();

    if (g_bTrayIcon) {
        TrayDelete();
        g_bTrayIcon = 0;
    }
}

void PlaceStageWindow(HWND shell, HWND stage)
{
    RECT shellRc, stageRc;
    if (!GetWindowRect(shell, &shellRc) || !GetWindowRect(stage, &stageRc))
        return;
    const int offset = UILayoutToWindow(shell, STAGE_OFFSET);
    MoveWindow(stage, shellRc.left + offset, shellRc.top + offset, stageRc.right - stageRc.left,
               stageRc.bottom - stageRc.top, TRUE);
}

void MinimizeToTray()
{
    if (g_bTrayIcon)
        return;
    FillTrayRecord();
    bool inTray = TrayAdd();
    if (!inTray && !CanMinimizeWithoutTray())
        return;  // nowhere to come back from: stay
    g_bTrayIcon = 1;
    ShowWindow(g_hShellWnd, SW_MINIMIZE);
    // Without a tray the taskbar button stays, so the group can be restored.
    if (inTray)
        ShowWindow(g_hShellWnd, SW_HIDE);
    UpdateWindow(g_hShellWnd);
}

void RestoreFromTray()
{
    if (!g_bTrayIcon)
        return;
    TrayDelete();
    g_bTrayIcon = 0;
    ShowWindow(g_hShellWnd, SW_SHOWNORMAL);
    ShowWindow(g_hShellWnd, SW_SHOW);
    SetForegroundWindow(g_hShellWnd);
}

void BringProgramToFront()
{
    RestoreFromTray();
    if (g_hShellWnd) {
        ShowWindow(g_hShellWnd, SW_SHOWNORMAL);
        SetForegroundWindow(g_hShellWnd);
    }
    // The window the player works with goes on top: an open question, else
    // the visible stage.
    if (IsWindow(g_hAskWnd) && IsWindowVisible(g_hAskWnd)) {
        SetForegroundWindow(g_hAskWnd);
        return;
    }
    ForEachStageWindow([](HWND stage) {
        if (IsWindowVisible(stage))
            SetForegroundWindow(stage);
    });
}

void SetTrayTip(const char* text)
{
    if (!text)
        return;
    std::snprintf(g_nidTray.szTip, TRAY_TIP_SIZE, "%s", text);
    if (g_bTrayIcon)
        TrayModify();
}

void NoticeWhileAway(const char* title, const std::string& text, bool failure)
{
    if (g_bTrayIcon)
        ShowAwayNotice(title, text, failure);
}

void ShowTaskbarProgress(uint64_t done, uint64_t total)
{
    TaskbarProgress& shown = g_taskbarProgress;
    const bool stateChanged = shown.state != TaskbarState::Normal;
    const bool valueChanged = shown.done != done || shown.total != total;
    if (!stateChanged && !valueChanged)
        return;
    shown = {TaskbarState::Normal, done, total};
    TaskbarShow(stateChanged, valueChanged);
}

void ShowTaskbarState(TaskbarState state)
{
    if (state == TaskbarState::Normal || state == g_taskbarProgress.state)
        return;
    g_taskbarProgress.state = state;
    if (state == TaskbarState::None)
        g_taskbarProgress.done = g_taskbarProgress.total = 0;
    TaskbarShow(true, false);
}

TaskbarProgress TaskbarProgressShown()
{
    return g_taskbarProgress;
}

void WriteLog(const char* format, ...)
{
    std::memset(g_logMessage, 0, sizeof g_logMessage);
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_logMessage, sizeof g_logMessage, format, args);
    va_end(args);
    g_logMessage[sizeof g_logMessage - 1] = 0;
    SupportLog("%s", g_logMessage);

    const std::string date = LocalTimeText("%m/%d/%y");
    const std::string time = LocalTimeText("%H:%M:%S");

    // Appended as bytes, every line feed written as CR LF, as the log's readers
    // expect: the same file on every system (Windows' text mode would add a
    // second CR to ours).
    std::FILE* file = std::fopen(LOG_FILE_NAME, "ab");
    if (!file)
        return;
    std::string line = date + " " + time + "\t" + g_logMessage + "\n";
    std::string out;
    out.reserve(line.size() + 8);
    for (char c : line) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    std::fwrite(out.data(), 1, out.size(), file);
    std::fclose(file);
}
