#!/usr/bin/python3
"""A desktop notification service, as a desktop shell offers it, for tests on
a private session bus.

  notification_recorder.py RECORD_FILE [--click]

Owns org.freedesktop.Notifications and appends one JSON line
[app_name, summary, body] to RECORD_FILE for every notification; creates
the file once the name is owned. With --click it then clicks every
notification that offers it (the "default" action), as a player would.
Runs until terminated.
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""

record_file = sys.argv[1]
click = "--click" in sys.argv[2:]
count = 0


def on_call(connection, sender, path, interface, method, params, invocation):
    global count
    if method == "Notify":
        app, _, _, summary, body, actions = params.unpack()[:6]
        with open(record_file, "a", encoding="utf-8") as f:
            f.write(json.dumps([app, summary, body], ensure_ascii=False) + "\n")
        count += 1
        invocation.return_value(GLib.Variant("(u)", (count,)))
        if click and "default" in actions[0::2]:
            connection.emit_signal(None, "/org/freedesktop/Notifications", NAME, "ActionInvoked",
                                   GLib.Variant("(us)", (count, "default")))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("recorder", "test", "1", "1.2")))


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object("/org/freedesktop/Notifications", info, on_call, None, None)


def on_name(connection, name):
    open(record_file, "a").close()


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)
GLib.MainLoop().run()
