"""Hide to tray on the real program, with a stand-in tray host on the test's session bus."""

import os
import time

import pytest

from conftest import wait_until
from helpers_shell import (
    is_viewable,
    net_wm_state,
    tray_module,
    window_state,
    write_preferences,
)

fake = tray_module()

START = "window:tray-hide-start"
RESET = "window:tray-hide-reset"


@pytest.fixture
def watcher(session_bus):
    """A StatusNotifierWatcher with a host, on the bus before the program starts."""
    with fake.FakeWatcher(session_bus) as running:
        yield running


def wm_close(display, window):
    """What the title bar's close button does: WM_DELETE_WINDOW through the window manager."""
    display.run("wmctrl", "-i", "-c", hex(window))


def record_events(program):
    program.call(
        """
        window.__trayEvents = [];
        const note = (e) => window.__trayEvents.push(
          e.payload === null ? e.event : e.event + ' with ' + JSON.stringify(e.payload));
        await window.tockwell.onTrayHideStart(note);
        await window.tockwell.onTrayHideReset(note);
        """
    )


def events(program):
    return program.driver.execute_script("return window.__trayEvents;")


def hidden(display, window):
    return not is_viewable(display, window)


def test_close_hides_to_the_tray_and_the_tray_brings_the_window_back(
    launch_program, home, display, watcher
):
    write_preferences(home, minimizeToTray=True)
    program = launch_program()
    window = program.window()
    item = watcher.wait_for_item(timeout=20)
    connection = watcher.connection
    assert fake.item_properties(connection, item)["Status"] == "Active"
    assert fake.menu_labels(connection, item) == ["Open Tockwell", None, "Exit"]

    record_events(program)
    program.driver.execute_script("window.__pageState = 'kept across hides';")

    wm_close(display, window)
    wait_until(lambda: hidden(display, window), 20, message="the window to hide")
    wait_until(lambda: len(events(program)) >= 2, 10, message="both tray events")
    assert events(program) == [START, RESET]
    assert program.pid is not None and os.path.exists(f"/proc/{program.pid}")
    assert not program.driver.execute_script(
        "return document.body.classList.contains('tray-minimizing');"
    ), "the fade is undone for the next show"

    fake.activate(connection, item)
    wait_until(lambda: not hidden(display, window), 20, message="Activate to show the window")
    wait_until(lambda: len(events(program)) == 3, 10, message="the reset after the show")
    assert events(program) == [START, RESET, RESET]
    assert program.driver.execute_script("return window.__pageState;") == "kept across hides"
    assert "_NET_WM_STATE_HIDDEN" not in net_wm_state(display, window)

    # Activate while shown is the same fade and hide as a close.
    fake.activate(connection, item)
    wait_until(lambda: hidden(display, window), 20, message="Activate to hide the window")
    fake.menu_event(connection, item, "Open Tockwell")
    wait_until(lambda: not hidden(display, window), 20, message="Open Tockwell to show it")
    wait_until(lambda: len(events(program)) == 6, 10, message="the events of hide and show")
    assert events(program) == [START, RESET, RESET, START, RESET, RESET]
    assert program.driver.execute_script("return window.__pageState;") == "kept across hides"

    # A minimise leaves the screen at once, without the page's fade.
    display.run("xdotool", "windowminimize", str(window))
    wait_until(lambda: hidden(display, window), 20, message="the minimised window to hide")
    time.sleep(0.5)
    assert len(events(program)) == 6, events(program)
    fake.activate(connection, item)
    wait_until(lambda: not hidden(display, window), 20, message="Activate after a minimise")
    wait_until(
        lambda: "_NET_WM_STATE_HIDDEN" not in net_wm_state(display, window),
        20,
        message="the window to be unminimised",
    )
    wait_until(lambda: len(events(program)) == 7, 10, message="the reset after the show")
    assert events(program)[6:] == [RESET]

    # Turning the preference off hides the icon.
    program.call("return await window.tockwell.setPreference('minimizeToTray', false);")
    wait_until(
        lambda: fake.item_properties(connection, item)["Status"] == "Passive",
        10,
        message="the icon to hide",
    )


def test_exit_in_the_tray_menu_ends_with_status_0_and_saves_the_geometry(
    launch_release, home, display, watcher
):
    write_preferences(home, minimizeToTray=True)
    launched = launch_release()
    window = launched.window()
    item = watcher.wait_for_item(timeout=20)

    wm_close(display, window)
    wait_until(lambda: hidden(display, window), 20, message="the window to hide")
    time.sleep(0.5)
    assert launched.process.poll() is None, "a close with minimizeToTray on ended the program"

    state_path = home.data_dir / "window-state.json"
    if state_path.exists():
        state_path.unlink()
    fake.menu_event(watcher.connection, item, "Exit")
    assert launched.process.wait(timeout=20) == 0, launched.stderr()
    state = window_state(home)
    assert state is not None, "Exit did not save the window state"
    assert set(state) == {"width", "height", "x", "y", "isMaximized"}


def test_close_without_minimize_to_tray_ends_with_status_0(launch_release, home, watcher):
    launched = launch_release()
    launched.window()
    assert launched.close(timeout=20) == 0, launched.stderr()
    assert window_state(home) is not None
    assert home.read("preferences.json") is None, "ending never writes the preferences"


def test_without_a_tray_host_a_close_minimises_instead_of_hiding(launch_release, home, display):
    write_preferences(home, minimizeToTray=True)
    launched = launch_release()
    window = launched.window()
    time.sleep(1)  # let the tray settle on its fallback before the close

    wm_close(display, window)
    wait_until(
        lambda: "_NET_WM_STATE_HIDDEN" in net_wm_state(display, window),
        20,
        message="the window to be minimised",
    )
    out = display.run("xprop", "-id", str(window), "WM_STATE").stdout
    assert "Iconic" in out, out
    time.sleep(0.5)
    assert launched.process.poll() is None, launched.stderr()
    managed = [row for row in display.managed_windows() if row[1] == launched.pid]
    assert managed, "the minimised window left the window manager's list"
