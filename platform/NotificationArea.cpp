// Looking for a notification area: the StatusNotifierWatcher on the session
// bus, the XEmbed tray selection, the window manager.

#include "NotificationArea.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <X11/Xlib.h>

#include <string>

namespace {

constexpr int kBusTimeoutMs = 1000;
const char kWatcher[] = "org.kde.StatusNotifierWatcher";

// Asks the bus first whether the watcher's name has an owner, and then asks the watcher itself for
// its property. No bus, a time-out and an error reply all count as no host.
bool StatusNotifierHostRegistered()
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    bool registered = false;
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
    // Must be a gboolean: g_variant_get writes an int-sized value for "b", which would overrun a
    // C++ bool.
    gboolean hasOwner = FALSE;
    if (owner) {
        g_variant_get(owner, "(b)", &hasOwner);
        g_variant_unref(owner);
    }
    if (hasOwner) {
        // A watcher alone shows nothing: some program must host the items.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, nullptr);
        if (reply) {
            GVariant* value = nullptr;
            // Unpacking "v" hands out a new reference, so the value and the reply are both
            // released below.
            g_variant_get(reply, "(v)", &value);
            // The type is tested first because g_variant_get_boolean may be called only on a
            // boolean.
            registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(reply);
        }
    }
    // The session connection is shared within the process; this gives back one reference and does
    // not close it.
    g_object_unref(bus);
    return registered;
}

// Gives null when GDK runs on another backend such as Wayland, where the X11 calls below must not
// be made.
Display* X11Display()
{
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

bool XEmbedTrayPresent()
{
    Display* dpy = X11Display();
    if (!dpy)
        return false;
    // A tray announces itself by owning a selection named after its screen: for screen 0,
    // "_NET_SYSTEM_TRAY_S0". No owner means no tray.
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False)) != 0;
}

}  // namespace

NotificationArea FindNotificationArea()
{
    // The order sets the preference: where both a host and an XEmbed tray exist, the host is
    // reported.
    if (StatusNotifierHostRegistered())
        return NotificationArea::StatusNotifier;
    if (XEmbedTrayPresent())
        return NotificationArea::XEmbedTray;
    return NotificationArea::Absent;
}

bool CanMinimizeToTaskbar()
{
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen || !GDK_IS_X11_SCREEN(screen))
        return false;
    // GDK gives the name "unknown" when no EWMH window manager answers, so any other name shows
    // that one is running.
    return std::string(gdk_x11_screen_get_window_manager_name(screen)) != "unknown";
}
