#!/usr/bin/env python3
"""Prints the accessibility tree of the process PID as the accessibility bus serves it to screen
readers: the elements showing, one a line, "depth<TAB>role<TAB>name<TAB>states" (states: f focusable, s showing,
c checked, x selected, d not enabled). Needs the session bus of that process; python3-dbus only."""
import sys

import dbus

FOCUSABLE, SHOWING, CHECKED, SELECTED, ENABLED = 11, 25, 4, 23, 8
ACCESSIBLE = "org.a11y.atspi.Accessible"


def states(obj):
    low, high = obj.GetState(dbus_interface=ACCESSIBLE)
    bits = int(low) | (int(high) << 32)
    has = lambda bit: bool(bits & (1 << bit))
    return "".join(letter for letter, on in (("f", has(FOCUSABLE)), ("s", has(SHOWING)), ("c", has(CHECKED)),
                                             ("x", has(SELECTED)), ("d", not has(ENABLED))) if on)


def walk(bus, name, path, depth, out, seen):
    if (name, path) in seen or depth > 60:
        return
    seen.add((name, path))
    obj = bus.get_object(name, path, introspect=False)
    shown = states(obj)
    if depth > 0 and "s" not in shown:
        return  # what is not showing is not read, nor is anything inside it
    role = str(obj.GetRoleName(dbus_interface=ACCESSIBLE))
    label = str(obj.Get(ACCESSIBLE, "Name", dbus_interface="org.freedesktop.DBus.Properties"))
    out.append("%d\t%s\t%s\t%s" % (depth, role, label.replace("\t", " ").replace("\n", " "), shown))
    for child_name, child_path in obj.GetChildren(dbus_interface=ACCESSIBLE):
        walk(bus, str(child_name), str(child_path), depth + 1, out, seen)


def main():
    pid = int(sys.argv[1])
    session = dbus.SessionBus()
    address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
    bus = dbus.bus.BusConnection(str(address))
    registry = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", introspect=False)
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus", introspect=False)
    for name, path in registry.GetChildren(dbus_interface=ACCESSIBLE):
        if int(daemon.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus")) != pid:
            continue
        out = []
        walk(bus, str(name), str(path), 0, out, set())
        print("\n".join(out))
        return 0
    print("no application of process %d on the accessibility bus" % pid, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
