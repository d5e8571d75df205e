"""A stand-in StatusNotifierWatcher and the calls a tray host makes.

FakeWatcher owns org.kde.StatusNotifierWatcher on a session bus and records
every item that registers; it serves D-Bus from its own thread, so a test
needs no GLib main loop of its own. The module functions talk to an item the
way a panel does: read its properties, click it, read and use its dbusmenu.

    watcher = FakeWatcher(address)          # default: $DBUS_SESSION_BUS_ADDRESS
    watcher.start()
    item = watcher.wait_for_item()          # Item(bus_name, path)
    activate(watcher.connection, item)
    menu_event(watcher.connection, item, "Exit")
    watcher.stop()

Needs Debian's python3-gi (run with /usr/bin/python3).
"""

import os
import threading
import time
from collections import namedtuple

from gi.repository import Gio, GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"

_WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""

Item = namedtuple("Item", "bus_name path")


class FakeWatcher:
    """org.kde.StatusNotifierWatcher with a switchable host flag."""

    def __init__(self, address=None, host_registered=True):
        self.address = address or os.environ["DBUS_SESSION_BUS_ADDRESS"]
        self._host = host_registered
        self._items = []          # live items, in registration order
        self.registrations = []   # every registration ever made, duplicates too
        self._cond = threading.Condition()
        self._thread = None
        self._loop = None
        self.connection = None

    # -- life cycle ---------------------------------------------------------

    def start(self, timeout=5.0):
        ready = threading.Event()
        failure = []

        def serve():
            context = GLib.MainContext.new()
            context.push_thread_default()
            try:
                self._setup()
            except Exception as error:  # reported to start()'s caller
                failure.append(error)
                ready.set()
                return
            self._loop = GLib.MainLoop.new(context, False)
            ready.set()
            self._loop.run()
            self._teardown()
            context.pop_thread_default()

        self._thread = threading.Thread(target=serve, name="fake-watcher", daemon=True)
        self._thread.start()
        if not ready.wait(timeout):
            raise TimeoutError("fake watcher did not start")
        if failure:
            raise failure[0]
        return self

    def stop(self):
        """Releases the name and the connection: items see the watcher vanish."""
        if self._loop is None:
            return
        loop, self._loop = self._loop, None
        loop.get_context().invoke_full(GLib.PRIORITY_DEFAULT, loop.quit)
        self._thread.join(5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- what a test asks ---------------------------------------------------

    @property
    def items(self):
        with self._cond:
            return list(self._items)

    def wait_for_item(self, count=1, timeout=5.0):
        """The count-th registration ever made (1-based), once it arrives."""
        with self._cond:
            if not self._cond.wait_for(lambda: len(self.registrations) >= count, timeout):
                raise TimeoutError(f"no item registration #{count} within {timeout} s")
            return self.registrations[count - 1]

    def set_host_registered(self, registered):
        with self._cond:
            self._host = registered
        name = "StatusNotifierHostRegistered" if registered else "StatusNotifierHostUnregistered"
        self.connection.emit_signal(None, WATCHER_PATH, WATCHER_INTERFACE, name, None)

    # -- the bus side, on the watcher's thread ------------------------------

    def _setup(self):
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.connection = Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)
        # Gone with its connection, the name must not take the process along.
        self.connection.set_exit_on_close(False)
        info = Gio.DBusNodeInfo.new_for_xml(_WATCHER_XML).interfaces[0]
        self._object_id = self.connection.register_object(
            WATCHER_PATH, info, self._on_call, self._on_get_property, None)
        reply = self.connection.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", GLib.Variant("(su)", (WATCHER_NAME, 4)),  # DO_NOT_QUEUE
            GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
        if reply.unpack()[0] != 1:  # PRIMARY_OWNER
            raise RuntimeError(f"{WATCHER_NAME} is already owned on this bus")
        self._owner_watch = self.connection.signal_subscribe(
            "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, self._on_owner_changed)

    def _teardown(self):
        self.connection.signal_unsubscribe(self._owner_watch)
        self.connection.unregister_object(self._object_id)
        self.connection.close_sync(None)

    def _on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # A path alone means "the caller's connection, at this path".
            item = Item(sender, service) if service.startswith("/") else \
                Item(service, "/StatusNotifierItem")
            with self._cond:
                if item not in self._items:
                    self._items.append(item)
                self.registrations.append(item)
                self._cond.notify_all()
            invocation.return_value(None)
            connection.emit_signal(None, WATCHER_PATH, WATCHER_INTERFACE,
                                   "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (item.bus_name + item.path,)))
        elif method == "RegisterStatusNotifierHost":
            self.set_host_registered(True)
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _on_get_property(self, connection, sender, path, interface, name):
        with self._cond:
            if name == "RegisteredStatusNotifierItems":
                return GLib.Variant("as", [i.bus_name + i.path for i in self._items])
            if name == "IsStatusNotifierHostRegistered":
                return GLib.Variant("b", self._host)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def _on_owner_changed(self, connection, sender, path, interface, signal, params):
        name, _old, new = params.unpack()
        if new:
            return
        with self._cond:
            gone = [i for i in self._items if i.bus_name == name]
            self._items = [i for i in self._items if i.bus_name != name]
        for item in gone:
            connection.emit_signal(None, WATCHER_PATH, WATCHER_INTERFACE,
                                   "StatusNotifierItemUnregistered",
                                   GLib.Variant("(s)", (item.bus_name + item.path,)))


# -- a host's calls to an item -------------------------------------------------

def _call(connection, bus_name, path, interface, method, params, reply_type=None):
    return connection.call_sync(
        bus_name, path, interface, method, params,
        GLib.VariantType(reply_type) if reply_type else None,
        Gio.DBusCallFlags.NONE, 5000, None)


def item_properties(connection, item):
    """All org.kde.StatusNotifierItem properties, unpacked to Python values."""
    reply = _call(connection, item.bus_name, item.path, "org.freedesktop.DBus.Properties",
                  "GetAll", GLib.Variant("(s)", (ITEM_INTERFACE,)), "(a{sv})")
    return reply.unpack()[0]


def activate(connection, item, x=0, y=0):
    _call(connection, item.bus_name, item.path, ITEM_INTERFACE, "Activate",
          GLib.Variant("(ii)", (x, y)))


def secondary_activate(connection, item, x=0, y=0):
    _call(connection, item.bus_name, item.path, ITEM_INTERFACE, "SecondaryActivate",
          GLib.Variant("(ii)", (x, y)))


def context_menu(connection, item, x=0, y=0):
    _call(connection, item.bus_name, item.path, ITEM_INTERFACE, "ContextMenu",
          GLib.Variant("(ii)", (x, y)))


def scroll(connection, item, delta=1, orientation="vertical"):
    _call(connection, item.bus_name, item.path, ITEM_INTERFACE, "Scroll",
          GLib.Variant("(is)", (delta, orientation)))


def menu_layout(connection, item):
    """The top-level menu entries as (id, properties) pairs, in order."""
    menu_path = item_properties(connection, item)["Menu"]
    reply = _call(connection, item.bus_name, menu_path, MENU_INTERFACE, "GetLayout",
                  GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    _revision, (_root_id, _root_props, children) = reply.unpack()
    return [(child[0], child[1]) for child in children]


def menu_labels(connection, item):
    """Labels in order; a separator shows as None."""
    return [None if props.get("type") == "separator" else props.get("label")
            for _id, props in menu_layout(connection, item)]


def menu_event(connection, item, label, event="clicked"):
    """Sends `event` to the entry labelled `label`, as a host does on a click."""
    menu_path = item_properties(connection, item)["Menu"]
    for entry_id, props in menu_layout(connection, item):
        if props.get("label") == label and props.get("type") != "separator":
            _call(connection, item.bus_name, menu_path, MENU_INTERFACE, "Event",
                  GLib.Variant("(isvu)", (entry_id, event, GLib.Variant("i", 0),
                                          int(time.time()) & 0xFFFFFFFF)))
            return entry_id
    raise LookupError(f"no menu entry labelled {label!r}")
