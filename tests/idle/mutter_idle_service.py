#!/usr/bin/python3
"""A stand-in for GNOME's idle monitor (org.gnome.Mutter.IdleMonitor at
/org/gnome/Mutter/IdleMonitor/Core) on the session bus, keeping Mutter's
contract where a client can tell:

- GetIdletime: milliseconds since the last input.
- AddIdleWatch(interval): a watch id greater than zero; WatchFired(id) each
  time the user has been idle for `interval` since the last input (at once
  when that time has already passed: Mutter arms the watch at the last
  input plus the interval). The watch stays until RemoveWatch. An interval of
  0 is refused (the stricter reading: Mutter's documentation gives no meaning
  to it).
- AddUserActiveWatch: WatchFired(id) once, at the next input; then the watch
  is gone.
- WatchFired goes to the watch's owner only (a unicast signal), and a
  client's watches end when it leaves the bus.

Input is what the test says it is: dev.quarn.tockwell.test.Input.Touch()
counts as one input event; Watches() lists the live watches as JSON.
Prints "ready" once its name is on the bus."""

import json
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.gnome.Mutter.IdleMonitor"
PATH = "/org/gnome/Mutter/IdleMonitor/Core"

MONITOR_XML = """
<node><interface name="org.gnome.Mutter.IdleMonitor">
  <method name="GetIdletime"><arg name="idletime" type="t" direction="out"/></method>
  <method name="AddIdleWatch"><arg name="interval" type="t" direction="in"/>
    <arg name="id" type="u" direction="out"/></method>
  <method name="AddUserActiveWatch"><arg name="id" type="u" direction="out"/></method>
  <method name="RemoveWatch"><arg name="id" type="u" direction="in"/></method>
  <method name="ResetIdletime"/>
  <signal name="WatchFired"><arg name="id" type="u"/></signal>
</interface></node>"""

INPUT_XML = """
<node><interface name="dev.quarn.tockwell.test.Input">
  <method name="Touch"/>
  <method name="Watches"><arg type="s" direction="out"/></method>
</interface></node>"""


def now_ms():
    return int(time.monotonic() * 1000)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    state = {"last_input": now_ms(), "next_id": 0}
    watches = {}  # id -> {"owner", "interval" (None: user-active), "timer"}

    def fire(watch_id):
        watch = watches.get(watch_id)
        if watch is None:
            return
        bus.emit_signal(watch["owner"], PATH, NAME, "WatchFired", GLib.Variant("(u)", (watch_id,)))

    def arm(watch_id):
        watch = watches[watch_id]
        if watch["timer"]:
            GLib.source_remove(watch["timer"])
            watch["timer"] = 0
        due = state["last_input"] + watch["interval"] - now_ms()

        def on_due():
            watch["timer"] = 0
            fire(watch_id)
            return False
        watch["timer"] = GLib.timeout_add(max(due, 0), on_due)

    def remove(watch_id):
        watch = watches.pop(watch_id, None)
        if watch and watch["timer"]:
            GLib.source_remove(watch["timer"])

    def touch():
        state["last_input"] = now_ms()
        for watch_id, watch in list(watches.items()):
            if watch["interval"] is None:
                fire(watch_id)
                remove(watch_id)
            else:
                arm(watch_id)

    def new_id():
        state["next_id"] += 1
        return state["next_id"]

    def on_monitor(_conn, sender, _path, _iface, method, params, invocation):
        if method == "GetIdletime":
            invocation.return_value(GLib.Variant("(t)", (now_ms() - state["last_input"],)))
        elif method == "AddIdleWatch":
            (interval,) = params.unpack()
            if interval == 0:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs",
                                             "Invalid idle time")
                return
            watch_id = new_id()
            watches[watch_id] = {"owner": sender, "interval": interval, "timer": 0}
            invocation.return_value(GLib.Variant("(u)", (watch_id,)))
            arm(watch_id)
        elif method == "AddUserActiveWatch":
            watch_id = new_id()
            watches[watch_id] = {"owner": sender, "interval": None, "timer": 0}
            invocation.return_value(GLib.Variant("(u)", (watch_id,)))
        elif method == "RemoveWatch":
            (watch_id,) = params.unpack()
            if watch_id not in watches or watches[watch_id]["owner"] != sender:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs",
                                             "Invalid or non-existent watch")
                return
            remove(watch_id)
            invocation.return_value(None)
        elif method == "ResetIdletime":
            touch()
            invocation.return_value(None)

    def on_input(_conn, _sender, _path, _iface, method, _params, invocation):
        if method == "Touch":
            touch()
            invocation.return_value(None)
        elif method == "Watches":
            listed = [{"id": i, "owner": w["owner"],
                       "kind": "active" if w["interval"] is None else "idle",
                       "interval": w["interval"]} for i, w in sorted(watches.items())]
            invocation.return_value(GLib.Variant("(s)", (json.dumps(listed),)))

    def on_owner_changed(_conn, _sender, _path, _iface, _signal, params):
        name, _old, new = params.unpack()
        if new == "":
            for watch_id in [i for i, w in watches.items() if w["owner"] == name]:
                remove(watch_id)

    for xml, handler in ((MONITOR_XML, on_monitor), (INPUT_XML, on_input)):
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        bus.register_object(PATH, info, handler, None, None)
    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, on_owner_changed)

    loop = GLib.MainLoop()

    def on_name(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, on_name,
                                   lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
