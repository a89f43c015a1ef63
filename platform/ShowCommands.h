// Show commands: how a window, or a program that is started, is shown. Shared
// by the window kit and the shell service so both speak the same values.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
enum : int {
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
    SW_SHOWMINIMIZED = 2,
    SW_SHOWNOACTIVATE = 4,
    SW_SHOW = 5,
    SW_MINIMIZE = 6,
};
#endif
