// Between the shell's shared part (Shell.cpp) and its system part
// (ShellGtk.cpp, ShellWin32.cpp): the stage windows' run, which both entries
// share, and the tray icon as each desktop offers it.
#pragma once

#include <string>

#include "Shell.h"

// The decoded outline picture: GDI+'s bitmap on Windows, GTK's picture on Linux.
#ifdef _WIN32
namespace Gdiplus {
class Bitmap;
}
typedef Gdiplus::Bitmap ShellPicture;
#else
typedef struct _GdkPixbuf ShellPicture;
#endif

// The shell window from the dialog template, shaped and painted by the
// outline picture.
HWND CreateShellWindow(ShellPicture* outline);
void ApplyLayeredImage(HWND hWnd, ShellPicture* outline);
// The XOR frame that follows a drag of the shell window; drawing it again at
// the same place takes it away.
void DrawDragFrame(const RECT& rc);

// The program after its shell window: creates the stage windows, places them on
// the shell, shows the directory window, runs the message loop until WM_QUIT,
// then destroys the stage windows and takes the tray icon away.
void RunStageWindows();

// Fills the tray record's fixed fields (size, window, id, flags, callback
// message, icon); the tip stays as it is.
void FillTrayRecord();
// Adds the icon to the notification area. True when the group is to be hidden
// there; false when the desktop has no place for it.
bool TrayAdd();
// With no place for the icon: whether the group may be minimised anyway (a
// taskbar keeps it reachable).
bool CanMinimizeWithoutTray();
// Gives the icon the record's tip.
void TrayModify();
// Takes the icon away.
void TrayDelete();
// A notice on the desktop that a long step ended: a desktop notification on
// Linux, a balloon from the tray icon on Windows. Clicking it restores the
// group (on Windows through the tray message kTrayNoticeClicked).
void ShowAwayNotice(const char* title, const std::string& text, bool failure);

// The taskbar button follows TaskbarProgressShown(): its state when
// stateChanged, its value when valueChanged.
void TaskbarShow(bool stateChanged, bool valueChanged);
// A message to the shell window that only the system's part knows (Windows:
// the taskbar's "TaskbarButtonCreated"). True when it was one.
bool ShellSystemMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
