#!/usr/bin/python3
"""What a screen reader sees of a program's windows, through AT-SPI.

access_tree.py PID [PRESS]

Waits for the program PID on the accessibility bus and prints, for each of its
windows, every object below it, one per line:
    <depth> <role> | <name> | <states> | <value> | <relations> | <actions> | <description>
(states sorted, comma-separated; value as "current/min/max text"; relations as
"type:target name"). With PRESS, it then listens for the events a reader hears,
presses the push button named PRESS through its action and prints each event as
    event <type> | <source name> | <detail1> | <extra>
(extra: the value for a value change, the source's role for a new name)
until the label named "done" appears (the program's sign that it made all its
changes). Exit 77: no accessibility bus or no such program; 1: the button or
the sign never came.
"""

import sys

try:
    import pyatspi
except ImportError:
    print("pyatspi is not installed")
    sys.exit(77)

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

BOUND_SECONDS = 20  # a bound on waiting, so a broken bus cannot hang the suite


def find_application(pid):
    found = []

    def look():
        try:
            desktop = pyatspi.Registry.getDesktop(0)
            for app in desktop:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    found.append(app)
                    return False
        except GLib.GError:
            pass
        return True

    loop = GLib.MainLoop()

    def check():
        if not look():
            loop.quit()
            return False
        return True

    if look():
        GLib.timeout_add(100, check)
        GLib.timeout_add_seconds(BOUND_SECONDS, loop.quit)
        loop.run()
    return found[0] if found else None


def states_of(obj):
    names = [pyatspi.stateToString(s).replace(" ", "-") for s in obj.getState().getStates()]
    return ",".join(sorted(names))


def value_of(obj):
    try:
        value = obj.queryValue()
    except NotImplementedError:
        return ""
    try:
        text = Atspi.Value.get_text(obj) or ""
    except (GLib.GError, AttributeError):
        text = ""
    return "%g/%g/%g %s" % (value.currentValue, value.minimumValue, value.maximumValue, text)


def relations_of(obj):
    out = []
    for relation in obj.getRelationSet():
        kind = pyatspi.relationToString(relation.getRelationType()).replace(" ", "-")
        for i in range(relation.getNTargets()):
            out.append("%s:%s" % (kind, relation.getTarget(i).name))
    return ",".join(sorted(out))


def actions_of(obj):
    try:
        action = obj.queryAction()
    except NotImplementedError:
        return ""
    return ",".join(action.getName(i) for i in range(action.nActions))


def dump(obj, depth):
    print("%d %s | %s | %s | %s | %s | %s | %s" % (depth, obj.getRoleName(), obj.name, states_of(obj),
                                                  value_of(obj), relations_of(obj), actions_of(obj),
                                                  obj.description))
    for child in obj:
        if child is not None:
            dump(child, depth + 1)


def find_named(obj, role, name):
    if obj.getRoleName() == role and obj.name == name:
        return obj
    for child in obj:
        if child is not None:
            hit = find_named(child, role, name)
            if hit:
                return hit
    return None


def press_and_listen(app, button_name):
    button = None
    for window in app:
        button = button or find_named(window, "push button", button_name)
    if not button:
        print("no push button named %s" % button_name)
        return 1
    done = []

    def heard(event):
        extra = ""
        if event.type.startswith("object:property-change:accessible-value"):
            extra = value_of(event.source)
        elif event.type.startswith("object:property-change:accessible-name"):
            extra = event.source.getRoleName()
        print("event %s | %s | %d | %s" % (event.type, event.source.name, event.detail1, extra))
        if event.type.startswith("object:property-change:accessible-name") and event.source.name == "done":
            done.append(True)
            pyatspi.Registry.stop()

    kinds = ["object:state-changed:focused", "object:state-changed:checked", "object:state-changed:showing",
             "object:property-change:accessible-value", "object:property-change:accessible-name"]
    pyatspi.Registry.registerEventListener(heard, *kinds)
    # The program learns of the listeners before it hears the press: the
    # registry tells it before it answers here, and the press goes out after.
    button.queryAction().doAction(0)
    GLib.timeout_add_seconds(BOUND_SECONDS, pyatspi.Registry.stop)
    pyatspi.Registry.start()
    if not done:
        print("the program never showed that it was done")
        return 1
    return 0


def main():
    pid = int(sys.argv[1])
    app = find_application(pid)
    if app is None:
        print("program %d is not on the accessibility bus" % pid)
        return 77
    for window in app:
        if window is not None:
            dump(window, 0)
    sys.stdout.flush()
    if len(sys.argv) > 2:
        return press_and_listen(app, sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
