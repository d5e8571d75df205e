#!/usr/bin/python3
"""A stand-in screen saver and desktop portal on the session bus that record
every Inhibit, UnInhibit and Close as one JSON line in a log file.

  screen_service.py LOG [--screensaver ok|error|none] [--portal ok|none] [--delay SECONDS]

"error" answers Inhibit with an error, as GNOME Shell's screen saver does;
--delay holds each Inhibit answer that long. Prints "ready" once its names
are on the bus."""

import argparse
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SCREENSAVER_XML = """
<node><interface name="org.freedesktop.ScreenSaver">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="u" direction="out"/></method>
  <method name="UnInhibit"><arg type="u" direction="in"/></method>
</interface></node>"""

PORTAL_XML = """
<node><interface name="org.freedesktop.portal.Inhibit">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
</interface></node>"""

REQUEST_XML = """
<node><interface name="org.freedesktop.portal.Request">
  <method name="Close"/>
</interface></node>"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("--screensaver", default="ok", choices=["ok", "error", "none"])
    parser.add_argument("--portal", default="none", choices=["ok", "none"])
    parser.add_argument("--delay", type=float, default=0.0)
    options = parser.parse_args()

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    log = open(options.log, "a", buffering=1)
    state = {"cookie": 0, "request": 0}

    def record(**entry):
        log.write(json.dumps(entry) + "\n")

    def answer_later(invocation, value):
        if options.delay > 0:
            GLib.timeout_add(int(options.delay * 1000), lambda: invocation.return_value(value) and False)
        else:
            invocation.return_value(value)

    def on_screensaver(_conn, sender, _path, _iface, method, params, invocation):
        args = params.unpack()
        if method == "Inhibit":
            record(call="Inhibit", args=list(args), sender=sender)
            if options.screensaver == "error":
                invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported",
                                             "Inhibit is not supported")
                return
            state["cookie"] += 1
            answer_later(invocation, GLib.Variant("(u)", (state["cookie"] + 1000,)))
        else:
            record(call="UnInhibit", args=list(args), sender=sender)
            invocation.return_value(None)

    def on_request(_conn, sender, path, _iface, method, _params, invocation):
        record(call="Close", path=path, sender=sender)
        invocation.return_value(None)

    def on_portal(conn, sender, _path, _iface, _method, params, invocation):
        window, flags, opts = params.unpack()
        record(call="PortalInhibit", args=[window, flags, opts], sender=sender)
        state["request"] += 1
        path = f"/org/freedesktop/portal/desktop/request/test/r{state['request']}"
        conn.register_object(path, Gio.DBusNodeInfo.new_for_xml(REQUEST_XML).interfaces[0],
                             on_request, None, None)
        answer_later(invocation, GLib.Variant("(o)", (path,)))

    names = []
    if options.screensaver != "none":
        bus.register_object("/org/freedesktop/ScreenSaver",
                            Gio.DBusNodeInfo.new_for_xml(SCREENSAVER_XML).interfaces[0],
                            on_screensaver, None, None)
        names.append("org.freedesktop.ScreenSaver")
    if options.portal != "none":
        bus.register_object("/org/freedesktop/portal/desktop",
                            Gio.DBusNodeInfo.new_for_xml(PORTAL_XML).interfaces[0],
                            on_portal, None, None)
        names.append("org.freedesktop.portal.Desktop")
    for name in names:
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "RequestName",
                              GLib.Variant("(su)", (name, 4)), None, Gio.DBusCallFlags.NONE, -1,
                              None)
        if reply.unpack()[0] != 1:
            sys.exit(f"cannot own {name}")
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
