#!/usr/bin/python3
"""What a screen reader sees of a program's windows, through AT-SPI.

access_tree.py PID [PRESS]
access_tree.py PID --road START ANSWER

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

With --road it walks an installation as a player with a screen reader does:
it presses the push button START, and whenever a window appears (or changes)
it reads the program's windows again, as a reader does when the screen
changes. Each showing alert it answers once through its push button ANSWER,
printing
    answered <the alert's description>
Each showing progress bar it reads prints
    read <value>
and from then on the bar's value changes print as above. The first value
strictly between the bar's ends, read or heard, also prints a line "midway"
(the program's test waits for it before it lets the download end). It ends
on the same sign, the label named "done".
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


def showing(obj):
    return obj.getState().contains(pyatspi.STATE_SHOWING)


def objects_below(obj):
    yield obj
    for child in obj:
        if child is not None:
            yield from objects_below(child)


def walk_the_road(app, start_name, answer_name):
    start = None
    for window in app:
        start = start or find_named(window, "push button", start_name)
    if not start:
        print("no push button named %s" % start_name)
        return 1
    answered = set()
    seen_bars = set()
    done = []
    midway = []

    def note_value(obj):
        value = obj.queryValue()
        if not midway and value.minimumValue < value.currentValue < value.maximumValue:
            midway.append(True)
            print("midway", flush=True)

    def look():
        # What a reader does when the screen changes: it reads the windows.
        for window in app:
            if window is None or not showing(window):
                continue
            for obj in objects_below(window):
                role = obj.getRoleName()
                if role == "progress bar" and showing(obj):
                    key = hash(obj)
                    if key not in seen_bars:
                        seen_bars.add(key)
                        print("read %s" % value_of(obj), flush=True)
                        note_value(obj)
            if window.getRoleName() == "alert" and hash(window) not in answered:
                button = find_named(window, "push button", answer_name)
                if button is not None and showing(button):
                    answered.add(hash(window))
                    print("answered %s" % window.description, flush=True)
                    button.queryAction().doAction(0)

    def heard(event):
        try:
            if event.type.startswith("object:property-change:accessible-value"):
                print("event %s | %s | %d | %s" % (event.type, event.source.name, event.detail1,
                                                  value_of(event.source)), flush=True)
                note_value(event.source)
                return
            if event.type.startswith("object:property-change:accessible-name") and event.source.name == "done":
                done.append(True)
                pyatspi.Registry.stop()
                return
            look()
        except GLib.GError:
            pass  # an object that went while it was read

    kinds = ["window", "object:children-changed", "object:state-changed:showing",
             "object:property-change:accessible-role", "object:property-change:accessible-value",
             "object:property-change:accessible-name"]
    pyatspi.Registry.registerEventListener(heard, *kinds)
    start.queryAction().doAction(0)
    GLib.timeout_add_seconds(BOUND_SECONDS * 6, pyatspi.Registry.stop)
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
    if len(sys.argv) > 4 and sys.argv[2] == "--road":
        return walk_the_road(app, sys.argv[3], sys.argv[4])
    if len(sys.argv) > 2:
        return press_and_listen(app, sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
