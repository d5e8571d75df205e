"""The Linux tray over a real session bus, against a stand-in watcher."""

import re
import time

from gi.repository import Gio, GLib

from fake_watcher import (FakeWatcher, Item, activate, context_menu, item_properties, menu_event,
                          menu_labels, menu_layout, scroll, secondary_activate)


def expected_argb():
    """The driver's icon (see tray_driver.cpp) in ARGB32 network byte order."""
    out = bytearray()
    for y in range(32):
        for x in range(32):
            out += bytes([255 - y, x * 8, y * 8, 0x5A + x])
    return bytes(out)


def status_signals(watcher, item):
    """Collects the item's NewStatus arguments, delivered on the watcher's thread."""
    seen = []
    watcher.connection.signal_subscribe(
        item.bus_name, "org.kde.StatusNotifierItem", "NewStatus", item.path, None,
        Gio.DBusSignalFlags.NONE, lambda *args: seen.append(args[5].unpack()[0]))
    # The match rule goes out before this call: once it returns, the bus has it.
    watcher.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetId", None, None,
                                 Gio.DBusCallFlags.NONE, 5000, None)
    return seen


def wait_until(predicate, timeout=5.0):
    context = GLib.MainContext.default()
    deadline = GLib.get_monotonic_time() + int(timeout * 1e6)
    while not predicate():
        if GLib.get_monotonic_time() > deadline:
            return False
        context.iteration(False)
        GLib.usleep(10_000)
    return True


def visible_window_ids(xdotool):
    # xdotool exits 1 when nothing matches.
    return set(xdotool("search", "--onlyvisible", "--name", "", check=False).split())


def test_item_registers_and_describes_itself(bus, start_driver):
    with FakeWatcher(bus) as watcher:
        driver = start_driver()
        item = watcher.wait_for_item()
        assert re.fullmatch(rf"org\.kde\.StatusNotifierItem-{driver.proc.pid}-1", item.bus_name)
        assert item.path == "/StatusNotifierItem"

        props = item_properties(watcher.connection, item)
        assert props["Id"] == "tkw-tray"
        assert props["Title"] == "Tockwell"
        assert props["Category"] == "ApplicationStatus"
        assert props["ItemIsMenu"] is False
        assert props["ToolTip"][2] == "Tockwell"
        assert props["Status"] == "Passive"  # the icon starts hidden
        [(width, height, pixels)] = props["IconPixmap"]
        assert (width, height) == (32, 32)
        assert bytes(pixels) == expected_argb()
        driver.wait_for_answer("host", "host 1")


def test_visibility_is_the_item_status(bus, start_driver):
    with FakeWatcher(bus) as watcher:
        driver = start_driver()
        item = watcher.wait_for_item()
        seen = status_signals(watcher, item)
        for command, status in [("show", "Active"), ("hide", "Passive"), ("show", "Active")]:
            assert driver.ask(command) == f"visible {int(command == 'show')}"
            assert item_properties(watcher.connection, item)["Status"] == status
        assert wait_until(lambda: len(seen) == 3), seen
        assert seen == ["Active", "Passive", "Active"]
        # Shown and hidden, never re-created: still the first registration.
        assert watcher.registrations == [item]


def test_primary_click_and_menu_reach_the_callbacks(bus, start_driver):
    with FakeWatcher(bus) as watcher:
        driver = start_driver()
        item = watcher.wait_for_item()
        driver.ask("show")
        driver.wait_for_answer("host", "host 1")
        conn = watcher.connection

        activate(conn, item, 10, 20)
        driver.expect("click")
        # Middle button and wheel are not clicks; the next line must be the answer.
        secondary_activate(conn, item)
        scroll(conn, item)
        assert driver.ask("host") == "host 1"

        assert menu_labels(conn, item) == ["Open Tockwell", None, "Exit"]
        assert all(props.get("enabled", True) for _id, props in menu_layout(conn, item))
        menu_event(conn, item, "Open Tockwell")
        driver.expect("menu open")
        menu_event(conn, item, "Exit")
        driver.expect("menu exit")
        # Hovering over an entry is not choosing it.
        menu_event(conn, item, "Exit", event="hovered")
        assert driver.ask("host") == "host 1"


def test_context_menu_request_pops_up_the_menu(bus, start_driver, xdotool):
    # For hosts that ask the item to show its own menu instead of reading Menu.
    with FakeWatcher(bus) as watcher:
        driver = start_driver()
        item = watcher.wait_for_item()
        driver.ask("show")
        before = visible_window_ids(xdotool)
        context_menu(watcher.connection, item, 100, 100)
        assert wait_until(lambda: visible_window_ids(xdotool) - before), "no menu"
        xdotool("key", "Down", "Return")
        driver.expect("menu open")


def test_host_flag_follows_the_watcher(bus, start_driver):
    with FakeWatcher(bus, host_registered=False) as watcher:
        driver = start_driver()
        watcher.wait_for_item()
        driver.ask("show")
        driver.wait_for_answer("host", "host 0")
        watcher.set_host_registered(True)
        driver.wait_for_answer("host", "host 1")
        watcher.set_host_registered(False)
        driver.wait_for_answer("host", "host 0")


def test_without_watcher_the_item_waits_and_registers_when_one_comes(bus, start_driver):
    driver = start_driver()
    assert driver.ask("show") == "visible 1"
    # No watcher and no XEmbed tray on the display: nobody shows the icon.
    driver.wait_for_answer("host", "host 0")

    conn = Gio.DBusConnection.new_for_address_sync(
        bus, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    names = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ListNames", None, None,
                           Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    item_names = [n for n in names if n.startswith("org.kde.StatusNotifierItem-")]
    assert item_names == [f"org.kde.StatusNotifierItem-{driver.proc.pid}-1"]
    unregistered = Item(item_names[0], "/StatusNotifierItem")
    # The fallback icon carries the visible state; the item stays passive.
    assert item_properties(conn, unregistered)["Status"] == "Passive"

    for round_number in (1, 2):  # a watcher that comes, goes and comes back
        with FakeWatcher(bus) as watcher:
            item = watcher.wait_for_item()
            assert item == unregistered
            driver.wait_for_answer("host", "host 1")
            assert item_properties(watcher.connection, item)["Status"] == "Active"
            activate(watcher.connection, item)
            driver.expect("click")
        driver.wait_for_answer("host", "host 0")
        assert item_properties(conn, unregistered)["Status"] == "Passive", round_number
    conn.close_sync(None)


def test_hidden_icon_stays_hidden_when_a_watcher_arrives(bus, start_driver):
    driver = start_driver()
    with FakeWatcher(bus) as watcher:
        item = watcher.wait_for_item()
        assert item_properties(watcher.connection, item)["Status"] == "Passive"
        assert driver.ask("show") == "visible 1"
        assert item_properties(watcher.connection, item)["Status"] == "Active"


# -- the XEmbed fallback -------------------------------------------------------
# xembed_tray docks the icon in a 48x48 window at the top-left of the screen.

def assert_shows_driver_icon(rows):
    """The driver's icon, scaled to the tray: red grows to the right, green
    downwards. The tray's plain background has neither."""
    icon = [(x, y, px) for y, row in enumerate(rows) for x, px in enumerate(row)
            if max(px) - min(px) > 60]
    assert len(icon) > 100, "no icon on screen"
    xs = sorted({x for x, _y, _px in icon})
    ys = sorted({y for _x, y, _px in icon})

    def mean(channel, keep):
        values = [px[channel] for x, y, px in icon if keep(x, y)]
        return sum(values) / len(values)

    left, right = xs[len(xs) // 4], xs[3 * len(xs) // 4]
    top, bottom = ys[len(ys) // 4], ys[3 * len(ys) // 4]
    assert mean(0, lambda x, y: x >= right) - mean(0, lambda x, y: x <= left) > 80
    assert mean(1, lambda x, y: y >= bottom) - mean(1, lambda x, y: y <= top) > 80


def assert_no_glib_criticals(driver):
    """GTK's status icon can print Gdk-CRITICALs while its plug docks."""
    criticals = [line for line in driver.all_stderr() if "-CRITICAL **" in line]
    assert not criticals, criticals


def test_xembed_icon_clicks_at_release_and_opens_the_menu(start_driver, xembed_tray, xdotool,
                                                          screen_pixels):
    driver = start_driver()
    assert driver.ask("show") == "visible 1"
    xembed_tray.expect("docked")
    driver.wait_for_answer("host", "host 1")
    # Docked comes before painted.
    for attempt in range(30):
        try:
            assert_shows_driver_icon(screen_pixels(0, 0, 48, 48))
            break
        except AssertionError:
            if attempt == 29:
                raise
            time.sleep(0.1)

    xdotool("mousemove", "24", "24")
    xdotool("mousedown", "1")
    assert driver.ask("host") == "host 1"  # a press alone is no click
    xdotool("mouseup", "1")
    driver.expect("click")
    xdotool("click", "2")
    assert driver.ask("host") == "host 1"  # nor is the middle button

    # The secondary button's release opens the menu: Open, separator, Exit.
    visible_windows = lambda: visible_window_ids(xdotool)
    for keys, chosen in [(["Down", "Down"], "menu exit"), (["Down"], "menu open")]:
        before = visible_windows()
        xdotool("mousedown", "3")
        assert not wait_until(lambda: visible_windows() - before, timeout=0.3)
        xdotool("mouseup", "3")
        assert wait_until(lambda: visible_windows() - before), "no menu"
        xdotool("key", *keys, "Return")
        driver.expect(chosen)
        assert wait_until(lambda: not visible_windows() - before), "the menu stays open"
    assert_no_glib_criticals(driver)


def test_xembed_icon_hides_and_gives_way_to_a_watcher(bus, start_driver, xembed_tray):
    driver = start_driver()
    assert xembed_tray.lines.empty()  # created hidden: nothing docks
    driver.ask("show")
    xembed_tray.expect("docked")
    driver.ask("hide")
    xembed_tray.expect("undocked")
    driver.wait_for_answer("host", "host 0")
    driver.ask("show")
    xembed_tray.expect("docked")

    with FakeWatcher(bus) as watcher:
        item = watcher.wait_for_item()
        xembed_tray.expect("undocked")  # the item takes over, never both
        assert item_properties(watcher.connection, item)["Status"] == "Active"
        driver.wait_for_answer("host", "host 1")
    xembed_tray.expect("docked")  # and the fallback comes back with the watcher gone
    driver.wait_for_answer("host", "host 1")
    assert_no_glib_criticals(driver)  # docking again after a hide included
