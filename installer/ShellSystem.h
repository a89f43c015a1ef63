// Between the shell's shared part (Shell.cpp) and its system part
// (ShellGtk.cpp, ShellWin32.cpp): the stage windows' run, which both entries
// share, and the tray icon as each desktop offers it.
#pragma once

#include <string>

#include "Shell.h"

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
