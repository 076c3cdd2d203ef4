# The native windows of a running program (dialogs, menus) as a screen reader finds them on the
# desktop's accessibility bus, each with its role, its name and its descendants, as JSON.
#   widgets.py tree PID   the program's windows, once
#   widgets.py watch PID  "ready", then one line per window or menu that the program shows
#                         (menus are no child of the program: they are only told as they show)
# Run with Debian's python3 (python3-dbus, python3-gi) in the desktop's D-Bus session; the
# program must have its accessibility on.
import json
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

ACCESSIBLE = "org.a11y.atspi.Accessible"
ROOT = "/org/a11y/atspi/accessible/root"


def read(bus, name, path, depth=0):
    obj = bus.get_object(name, path, introspect=False)
    props = dbus.Interface(obj, "org.freedesktop.DBus.Properties")
    node = {
        "role": str(obj.GetRoleName(dbus_interface=ACCESSIBLE, timeout=10)),
        "name": str(props.Get(ACCESSIBLE, "Name", timeout=10)),
        "children": [],
    }
    # The page's own tree is the web engine's, and large: only the program's widgets matter here.
    if depth < 16 and "document" not in node["role"]:
        for child_name, child_path in obj.GetChildren(dbus_interface=ACCESSIBLE, timeout=10):
            if str(child_path).endswith("/null"):
                continue  # a place without an object
            node["children"].append(read(bus, str(child_name), str(child_path), depth + 1))
    return node


def connect():
    session = dbus.SessionBus()
    address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
    bus = dbus.bus.BusConnection(address)
    daemon = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                            "org.freedesktop.DBus")
    return bus, daemon


def owner_pid(daemon, name):
    try:
        return int(daemon.GetConnectionUnixProcessID(name))
    except dbus.DBusException:
        return None


def program_name(bus, daemon, pid):
    # The program joins the bus once it learns of it, which the first reader's request starts.
    end = time.time() + 20
    while time.time() < end:
        for name in bus.list_names():
            if name.startswith(":") and owner_pid(daemon, name) == pid:
                try:
                    read(bus, name, ROOT, 15)
                    return str(name)
                except dbus.DBusException:
                    pass  # not serving its objects yet
        time.sleep(0.2)
    sys.exit("the program is not on the accessibility bus")


def tree(pid):
    bus, daemon = connect()
    print(json.dumps(read(bus, program_name(bus, daemon, pid), ROOT), ensure_ascii=False))


def watch(pid):
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus, daemon = connect()
    name = program_name(bus, daemon, pid)
    registry = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/registry", introspect=False)
    # Programs tell only the events some reader asked for.
    registry.RegisterEvent("object:state-changed:showing", dbus.Array([], signature="s"), "",
                           dbus_interface="org.a11y.atspi.Registry")

    def shown(detail, shows, *rest, sender=None, path=None):
        if sender != name or detail != "showing" or not shows:
            return
        try:
            print(json.dumps(read(bus, sender, path), ensure_ascii=False), flush=True)
        except dbus.DBusException:
            pass  # gone again before it could be read

    bus.add_signal_receiver(shown, signal_name="StateChanged", dbus_interface="org.a11y.atspi.Event.Object",
                            sender_keyword="sender", path_keyword="path")
    def ready():
        print("ready", flush=True)
        return False  # once

    # The program learns of the new listener over the bus: give it a moment before "ready".
    GLib.timeout_add(300, ready)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN, lambda *a: loop.quit())
    loop = GLib.MainLoop()
    loop.run()


{"tree": tree, "watch": watch}[sys.argv[1]](int(sys.argv[2]))
