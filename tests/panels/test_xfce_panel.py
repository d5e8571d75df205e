"""The tray icon in xfce4-panel's status tray, used with real pointer clicks."""

import signal

from conftest import wait_until


def icon_centre(desktop):
    box = wait_until(desktop.panel_icon_box, 30, interval=0.5, message="the icon on the panel")
    x0, y0, x1, y1 = box
    # The tray holds only this icon: a small square on the panel.
    assert x1 - x0 <= 40 and y1 - y0 <= 30, box
    return (x0 + x1) // 2, (y0 + y1) // 2


def test_left_click_hides_and_shows_right_click_menu_exits(desktop, launch):
    program = launch(minimizeToTray=True)
    wait_until(lambda: desktop.visible_windows(program.pid), 60, message="the window")
    wait_until(lambda: f"StatusNotifierItem-{program.pid}-" in desktop.registered_items(), 30,
               message="the item at the panel's watcher")
    x, y = icon_centre(desktop)

    desktop.click(x, y, 1)
    wait_until(lambda: not desktop.visible_windows(program.pid), 20, message="the window to hide")
    desktop.click(x, y, 1)
    wait_until(lambda: desktop.visible_windows(program.pid), 20, message="the window to come back")

    # The right button opens the menu under the icon: Open, a separator, Exit.
    before = desktop.screenshot("before-menu")
    desktop.click(x, y, 3)

    def menu_drawn():
        image = desktop.screenshot("menu")
        box = (0, 30, 300, 160)
        changed = sum(1 for a, b in zip(image.crop(box).getdata(), before.crop(box).getdata())
                      if a != b)
        return changed > 2000
    wait_until(menu_drawn, 20, interval=0.5, message="the menu to open")
    # Down to "Open Tockwell", past the separator to "Exit", and choose it.
    desktop.run("xdotool", "key", "--delay", "300", "Down", "Down", "Return")
    assert program.wait(timeout=30) == 0
    desktop.assert_no_program_warnings()


def test_the_menus_open_entry_and_a_restarted_panel(desktop, launch):
    program = launch(minimizeToTray=True)
    wait_until(lambda: desktop.visible_windows(program.pid), 60, message="the window")
    x, y = icon_centre(desktop)
    desktop.click(x, y, 1)
    wait_until(lambda: not desktop.visible_windows(program.pid), 20, message="the window to hide")
    desktop.click(x, y, 3)
    desktop.run("xdotool", "sleep", "1", "key", "--delay", "300", "Down", "Return")
    wait_until(lambda: desktop.visible_windows(program.pid), 20, message="Open to show the window")

    # The panel dies and comes back: the icon comes back with it.
    panel = desktop.processes["panel"]
    panel.send_signal(signal.SIGKILL)
    panel.wait(timeout=10)
    wait_until(lambda: not desktop.name_owned("org.kde.StatusNotifierWatcher"), 20,
               message="the watcher to go")
    desktop.start_panel()
    wait_until(lambda: f"StatusNotifierItem-{program.pid}-" in desktop.registered_items(), 30,
               message="the item to register again")
    x, y = icon_centre(desktop)
    desktop.click(x, y, 1)
    wait_until(lambda: not desktop.visible_windows(program.pid), 20, message="the window to hide")
    assert program.poll() is None
    desktop.assert_no_program_warnings()
