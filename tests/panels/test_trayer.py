"""The XEmbed fallback icon in trayer, a real system tray, used with real pointer
clicks. No StatusNotifierWatcher is on the bus, so the program docks a status
icon into the tray; it must do so without a GLib, GDK or GTK warning."""

import signal

import pytest

from conftest import TrayerDesktop, running_desktop, wait_until


@pytest.fixture
def desktop(tmp_path):
    # In place of conftest's xfce desktop, for every fixture of this module (launch too).
    yield from running_desktop(TrayerDesktop, tmp_path)


def shows_the_icon(image):
    """Whether a crop shows the program's icon: a dark blue card with pale digits,
    where an empty socket is one flat colour."""
    pixels = list(image.convert("RGB").getdata())
    card = sum(1 for r, g, b in pixels if b - r >= 15 and r + g + b < 300)
    pale = sum(1 for r, g, b in pixels if min(r, g, b) > 180)
    return card >= 0.3 * len(pixels) and pale >= 0.03 * len(pixels)


def docked_icon(desktop, pid):
    """(x, y, width, height) on the screen of the program's icon in trayer, once drawn."""
    def drawn():
        for window, x, y, width, height in desktop.embedded_icons():
            if desktop.window_pid(window) != pid:
                continue
            crop = desktop.screenshot("icon").crop((x, y, x + width, y + height))
            if shows_the_icon(crop):
                return x, y, width, height
        return None
    return wait_until(drawn, 30, interval=0.5, message="the icon docked and drawn in trayer")


def centre(box):
    x, y, width, height = box
    return x + width // 2, y + height // 2


def menu_rows(image):
    """What a menu's picture shows from top to bottom: ("text", y, x0, x1) for each
    line of text, ("separator", y) for a rule across it."""
    grey = image.convert("L")
    inside = range(1, grey.width - 1)  # within the menu's one-pixel frame
    rows = []
    for y in range(1, grey.height - 1):
        ink = [x for x in inside if grey.getpixel((x, y)) < 140]
        if ink:
            if rows and rows[-1][0] == "text" and rows[-1][1][-1] == y - 1:
                _, ys, x0, x1 = rows[-1]
                rows[-1] = ("text", ys + [y], min(x0, ink[0]), max(x1, ink[-1]))
            else:
                rows.append(("text", [y], ink[0], ink[-1]))
        elif sum(1 for x in inside if grey.getpixel((x, y)) < 250) > 0.8 * len(inside):
            rows.append(("separator", [y]))
    # A line of text is several pixels high; a stray dot is not one.
    return [(kind, spans[len(spans) // 2], *rest) for kind, spans, *rest in rows
            if kind == "separator" or len(spans) >= 5]


def open_menu(desktop, pid, icon):
    """Right-clicks the icon; returns the menu's (x, y, rows) once it is drawn
    and looks the same twice in a row."""
    desktop.click(*centre(icon), 3)
    seen = []

    def drawn():
        for menu in desktop.popup_menus(pid):
            x, y, width, height = desktop.geometry(menu)
            rows = menu_rows(desktop.screenshot("menu").crop((x, y, x + width, y + height)))
            if rows and seen and seen[-1] == (x, y, rows):
                return x, y, rows
            seen.append((x, y, rows))
        return None
    return wait_until(drawn, 20, interval=0.5, message="the tray menu to open")


def test_icon_docks_clicks_hide_and_show_and_the_menu_opens_and_exits(desktop, launch):
    program = launch(minimizeToTray=True)
    wait_until(lambda: desktop.visible_windows(program.pid), 60, message="the window")
    icon = docked_icon(desktop, program.pid)

    desktop.click(*centre(icon), 1)
    wait_until(lambda: not desktop.visible_windows(program.pid), 20, message="the window to hide")
    assert program.poll() is None
    desktop.click(*centre(icon), 1)
    wait_until(lambda: desktop.visible_windows(program.pid), 20, message="the window to come back")

    # The menu over a hidden window: "Open Tockwell", a rule, "Exit"; it leaves the window be.
    desktop.click(*centre(icon), 1)
    wait_until(lambda: not desktop.visible_windows(program.pid), 20, message="the window to hide")
    x, y, rows = open_menu(desktop, program.pid, icon)
    assert [row[0] for row in rows] == ["text", "separator", "text"], rows
    (_, open_y, open_x0, open_x1), _, (_, exit_y, exit_x0, exit_x1) = rows
    assert open_x1 - open_x0 > 2 * (exit_x1 - exit_x0), "the longer label comes first"
    assert not desktop.visible_windows(program.pid)

    desktop.click(x + (open_x0 + open_x1) // 2, y + open_y, 1)
    wait_until(lambda: desktop.visible_windows(program.pid), 20, message="Open to show the window")
    wait_until(lambda: not desktop.popup_menus(program.pid), 10, message="the menu to close")

    x, y, rows = open_menu(desktop, program.pid, icon)
    _, exit_y, exit_x0, exit_x1 = rows[-1]
    desktop.click(x + (exit_x0 + exit_x1) // 2, y + exit_y, 1)
    assert program.wait(timeout=30) == 0
    desktop.assert_no_program_warnings()


def test_a_restarted_trayer_takes_the_icon_back(desktop, launch):
    program = launch(minimizeToTray=True)
    [window] = wait_until(lambda: desktop.visible_windows(program.pid), 60, message="the window")
    docked_icon(desktop, program.pid)

    trayer = desktop.processes["panel"]
    trayer.send_signal(signal.SIGKILL)
    trayer.wait(timeout=10)
    # With no tray to bring it back, a close minimises the window instead of hiding it.
    desktop.run("wmctrl", "-i", "-c", hex(window))
    wait_until(lambda: "Iconic" in desktop.run("xprop", "-id", str(window), "WM_STATE").stdout,
               20, message="the window to be minimised")
    assert program.poll() is None

    desktop.start_panel()
    icon = docked_icon(desktop, program.pid)
    desktop.click(*centre(icon), 1)
    wait_until(lambda: desktop.visible_windows(program.pid), 20,
               message="a click to bring the minimised window back")
    desktop.click(*centre(icon), 1)
    wait_until(lambda: not desktop.visible_windows(program.pid), 20, message="the window to hide")
    assert program.poll() is None
    desktop.assert_no_program_warnings()
