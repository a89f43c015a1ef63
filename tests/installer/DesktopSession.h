// Pieces of a desktop session for window tests, each a process of the
// test's own: a private session bus, a StatusNotifier host on it, an X11
// window manager on the test's display.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ProgramDriver.h"

namespace session {

inline bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline bool Installed(const std::string& program)
{
    return system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// dbus-daemon with a session configuration, listening in a folder of the test.
class SessionBus
{
public:
    SessionBus()
    {
        m_address = "unix:path=" + m_dir / "bus";
        m_daemon =
            driver::Child({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m_address});
        m_ready = driver::WaitFor([&] { return Exists(m_dir / "bus"); }, 10000);
    }
    bool Ready() const { return m_ready; }
    const std::string& Address() const { return m_address; }
    // A gdbus call on this bus ("--dest ... --method ...").
    std::string Gdbus(const std::string& args) const
    {
        return driver::Capture("DBUS_SESSION_BUS_ADDRESS='" + m_address + "' gdbus call --session " + args +
                               " 2>&1");
    }

private:
    TempDir m_dir;
    std::string m_address;
    driver::Child m_daemon;
    bool m_ready = false;
};

// The StatusNotifierWatcher of a panel, with its host, on the bus.
class NotifierHost
{
public:
    explicit NotifierHost(const SessionBus& bus) : m_bus(bus)
    {
        m_state = m_dir / "items";
        m_process =
            driver::Child({"/usr/bin/python3", ORVANE_TEST_SOURCE_DIR "/status_notifier_host.py", m_state},
                          {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
        m_ready = driver::WaitFor([&] { return Exists(m_state); }, 10000);
    }
    bool Ready() const { return m_ready; }
    // The items registered so far: bus name and object path.
    std::vector<std::pair<std::string, std::string>> Items() const
    {
        std::vector<std::pair<std::string, std::string>> items;
        std::ifstream in(m_state);
        std::string name, path;
        while (in >> name >> path)
            items.emplace_back(name, path);
        return items;
    }
    // A property of an item (StatusNotifierItem interface), as gdbus prints it.
    std::string ItemProperty(const std::pair<std::string, std::string>& item, const std::string& prop) const
    {
        return m_bus.Gdbus("--dest " + item.first + " --object-path " + item.second +
                           " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem " +
                           prop);
    }
    // What a panel does when the player picks the first entry of the item's menu.
    std::string ClickFirstMenuEntry(const std::pair<std::string, std::string>& item, std::string* label) const
    {
        std::string menu = ItemProperty(item, "Menu");  // (<objectpath '/...'>,)
        size_t a = menu.find('\''), b = menu.rfind('\'');
        if (a == std::string::npos || b <= a)
            return "no menu: " + menu;
        std::string path = menu.substr(a + 1, b - a - 1);
        std::string layout = m_bus.Gdbus("--dest " + item.first + " --object-path " + path +
                                         " --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []'");
        // (uint32 N, (0, {...}, [<(ID, {'label': <'...'>, ...}, [])>]))
        size_t child = layout.find("[<(");
        if (child == std::string::npos)
            return "no entries: " + layout;
        int id = std::atoi(layout.c_str() + child + 3);
        size_t l = layout.find("'label': <'", child);
        if (label && l != std::string::npos) {
            l += 11;
            *label = layout.substr(l, layout.find('\'', l) - l);
        }
        return m_bus.Gdbus("--dest " + item.first + " --object-path " + path +
                           " --method com.canonical.dbusmenu.Event -- " + std::to_string(id) +
                           " clicked '<int32 0>' 0");
    }

private:
    const SessionBus& m_bus;
    TempDir m_dir;
    std::string m_state;
    driver::Child m_process;
    bool m_ready = false;
};

// openbox on the test's display, with a taskbar's view of it through wmctrl.
class WindowManager
{
public:
    WindowManager()
    {
        m_process = driver::Child({"openbox", "--sm-disable"});
        m_ready = driver::WaitFor(
            [] {
                return driver::Capture("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                           .find("window id") != std::string::npos;
            },
            10000);
    }
    ~WindowManager()
    {
        m_process.Stop();
        // The property outlives openbox; programs started later must not think one runs.
        int rc = system("xprop -root -remove _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1");
        (void)rc;
    }
    bool Ready() const { return m_ready; }

private:
    driver::Child m_process;
    bool m_ready = false;
};

// A panel at the bottom of the screen (tint2): a taskbar, and with
// `withTray` a system tray (XEmbed) beside it.
class Panel
{
public:
    static constexpr int kHeight = 34;
    explicit Panel(bool withTray)
    {
        std::ofstream rc(m_dir / "tint2rc");
        rc << "panel_items = " << (withTray ? "TS" : "T") << "\n"
           << "panel_position = bottom center horizontal\npanel_size = 100% " << kHeight << "\n"
           << "panel_background_id = 1\nbackground_color = #202830 100\nborder_width = 0\n"
           << "taskbar_mode = single_desktop\ntask_icon = 1\ntask_text = 1\ntask_maximum_size = 180 30\n"
           << "task_padding = 4 2 4\ntask_font = sans 9\ntask_font_color = #ffffff 100\n"
           << "task_iconified_font_color = #b0b0b0 100\nsystray_icon_size = 24\nsystray_padding = 4 2 4\n";
        rc.close();
        m_process = driver::Child({"tint2", "-c", m_dir / "tint2rc"}, {}, "", m_dir / "tint2.log");
        m_ready = driver::WaitFor([] { return !driver::WindowsNamed("--onlyvisible --class tint2").empty(); },
                                  20000);
        usleep(300 * 1000);
    }
    ~Panel()
    {
        m_process.Stop();
        // The next panel must not meet this one's tray selection or windows.
        driver::WaitFor([] { return driver::WindowsNamed("--class tint2").empty(); }, 5000);
    }
    bool Ready() const { return m_ready; }
    std::string Log() const { return driver::Capture("cat '" + m_dir / "tint2.log" + "'"); }
    // Screen point of the first taskbar button.
    static std::string FirstTaskButton()
    {
        int w = 0, h = 0;
        sscanf(driver::Capture("xdotool getdisplaygeometry").c_str(), "%d %d", &w, &h);
        return "60 " + std::to_string(h - kHeight / 2);
    }

private:
    TempDir m_dir;
    driver::Child m_process;
    bool m_ready = false;
};

// The X11 window state of a window: "Iconic", "Normal" or "" (withdrawn).
inline std::string WmState(long id)
{
    std::string out = driver::Capture("xprop -id " + std::to_string(id) + " WM_STATE 2>/dev/null");
    if (out.find("Iconic") != std::string::npos)
        return "Iconic";
    if (out.find("Normal") != std::string::npos)
        return "Normal";
    return "";
}

// The windows a taskbar lists (the window manager's client list).
inline bool OnTaskbar(long id)
{
    char hex[32];
    snprintf(hex, sizeof hex, "0x%08lx", id);
    return driver::Capture("wmctrl -l 2>/dev/null").find(hex) != std::string::npos;
}

}  // namespace session
