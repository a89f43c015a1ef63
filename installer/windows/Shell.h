// The program's entry, the shell window that carries the outline picture,
// the tray icon and the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UIlib.h"

// The title of every window of the program, in the player's language
// (TextId::WindowTitle; a function, as the language is chosen at the start).
const char* WindowTitle();
// The skin archives' folder of the pictures captioned in the player's
// language ("en"; "" for Chinese, the archives' root).
const char* SkinLanguageFolder();

constexpr UINT WM_TRAYICON = WM_USER + 4;
// The tray message's word when the player clicked a notice of the icon
// (Windows' NIN_BALLOONUSERCLICK).
constexpr LPARAM kTrayNoticeClicked = WM_USER + 5;
constexpr int STAGE_OFFSET = 78;

extern HWND g_hShellWnd;

// The tray icon record: the tip persists between uses. Its tip holds 64 bytes,
// as the record's first version does (Windows' own record has room for more).
constexpr size_t TRAY_TIP_SIZE = 64;
#ifdef _WIN32
typedef NOTIFYICONDATAA TrayIconData;
#else
struct TrayIconData {
    UINT cbSize = 0;
    HWND hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    char szTip[TRAY_TIP_SIZE] = {};
};
#endif
extern TrayIconData g_nidTray;
extern int g_bTrayIcon;

// The whole program: resources, shell window, stage windows, message loop,
// shutdown. Returns 0. (Windows' own headers declare it there: the program's
// entry.)
#ifndef _WIN32
int WinMain(HINSTANCE instance, HINSTANCE prevInstance, char* cmdLine, int showCmd);
#endif

INT_PTR ShellDialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
void OnShellDragMove(HWND hWnd, LPARAM lParam);
void OnShellDragEnd(HWND hWnd, LPARAM lParam);
void PlaceStageWindow(HWND shell, HWND stage);

// Shows the program's windows again wherever they are (tray, taskbar, behind
// other windows) and gives them the focus: a second start asked for it.
void BringProgramToFront();

void MinimizeToTray();
void RestoreFromTray();
// Copies at most 63 bytes of the text into the tip; null does nothing.
void SetTrayTip(const char* text);
// While the group is minimised or in the tray, tells the player on the
// desktop that a long step ended (nothing while the windows are up);
// clicking the notice brings the group back.
void NoticeWhileAway(const char* title, const std::string& text, bool failure);

// A long step's progress on the program's taskbar button (Windows; on Linux
// the tray tip carries it). The button keeps the last value through pauses
// and failures.
enum class TaskbarState { None, Normal, Paused, Error };
struct TaskbarProgress {
    TaskbarState state = TaskbarState::None;
    uint64_t done = 0;
    uint64_t total = 0;
};
// Normal, with done of total.
void ShowTaskbarProgress(uint64_t done, uint64_t total);
// Paused or Error keep the value; None takes the bar away.
void ShowTaskbarState(TaskbarState state);
// What the button is to show now.
TaskbarProgress TaskbarProgressShown();
// The calls the system's taskbar took, in order, each with its result (for
// checks; empty where the system has no taskbar button to call).
std::vector<std::string> TaskbarCalls();

// Appends "MM/DD/YY HH:MM:SS\t<message>" and CR LF to InstallOrvaneLog.txt in
// the current directory; a message keeps at most 10239 bytes.
void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether a drag of the shell window is under way, and whether the next move
// starts one (for checks).
bool IsShellDragging();
bool IsShellDragFirstMove();

// The tray icon as the desktop sees it (for checks): whether it is present
// and its tooltip.
bool IsTrayIconShown();
const char* GetTrayIconTooltip();
