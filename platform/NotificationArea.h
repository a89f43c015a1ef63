// Where the desktop can show the program's icon while its windows are away.
#pragma once

enum class NotificationArea {
    StatusNotifier,  // a StatusNotifierItem host (KDE, GNOME's AppIndicator extension, most panels)
    XEmbedTray,      // an X11 system tray (the XEmbed protocol)
    Absent,          // neither: GNOME without extensions, most Wayland sessions
};

// Asks the session bus for a StatusNotifierWatcher with a registered host,
// then the X display for a system tray. Waits at most about a second for a
// bus that does not answer.
NotificationArea FindNotificationArea();

// True when a window manager runs that keeps minimised windows reachable
// (a taskbar, a dock, its window list): an EWMH window manager.
bool CanMinimizeToTaskbar();
