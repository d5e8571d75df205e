"""The clock as the screen saver, in the real program on a two-monitor X
display (Xorg's dummy driver, see test_screens.py): after the idle time it
fills the chosen monitor from a window, a minimised one and one hidden in the
tray, the other monitor goes black, no keep-awake request is made, and the
first key, click or pointer movement puts the window back exactly as it was
without reaching the page.

The test build counts a minute as TOCKWELL_TEST_MINUTE_MS; the X server's
own idle time (its screen saver extension) decides when it starts.
"""

import json
import subprocess
import time

import pytest

from conftest import Home, Launched, program_env, wait_until
from helpers_shell import net_wm_state, write_preferences, write_window_state
from test_keep_awake import ScreenSaver
from test_screens import LEFT, RIGHT, SHOTS, is_fullscreen, lands_on, two_monitors  # noqa: F401

MINUTE_MS = 6000
ROOT_COLOUR = (32, 80, 160)
WINDOWED = (60, 80, 900, 560)  # x, y, width, height asked of the window


@pytest.fixture
def screen_saver(session_bus, tmp_path):
    service = ScreenSaver(session_bus, tmp_path / "screen-saver.jsonl")
    yield service
    service.stop()


@pytest.fixture
def start(two_monitors, session_bus, automation_binary, tmp_path):
    """Starts the test build with the screen saver after one (short) minute
    on the right-hand monitor, and a blue desktop to tell black from."""
    two_monitors.run("xsetroot", "-solid", "#%02x%02x%02x" % ROOT_COLOUR)
    # A full query makes the dummy driver probe its outputs; GTK reads the
    # current state without probing, and would otherwise see one monitor.
    assert "DUMMY1" in two_monitors.run("xrandr", "--query").stdout
    started = []

    def launch(to_tray=False):
        index = len(started)
        home = Home(tmp_path / f"home-{index}")
        write_preferences(home, minimizeToTray=to_tray)
        x, y, width, height = WINDOWED
        write_window_state(home, width, height, x, y, False)
        (home.data_dir / "screens.json").write_text(json.dumps(
            {"display": "DUMMY1 800x600", "displayLabel": "DUMMY1 — 800 × 600",
             "screenSaverMinutes": 1, "blankOtherDisplays": True}, indent=2))
        out, err = tmp_path / f"out-{index}", tmp_path / f"err-{index}"
        # The desktop's idle time starts now, not when the last test ended.
        two_monitors.run("xdotool", "mousemove", "1500", "700")
        process = subprocess.Popen(
            [str(automation_binary)],
            env=program_env(two_monitors, session_bus, home,
                            {"TOCKWELL_TEST_MINUTE_MS": str(MINUTE_MS)}),
            stdout=open(out, "wb"), stderr=open(err, "wb"), cwd=tmp_path)
        launched = Launched(process, two_monitors, out, err)
        started.append(launched)
        return launched

    yield launch
    for launched in started:
        if launched.process.poll() is None:
            launched.process.terminate()
            launched.process.wait(timeout=10)


def active_until(screen, predicate, timeout=20, what="condition"):
    """Moves the pointer a little while waiting, so that the desktop is not
    idle meanwhile (the X server counts idle time from its own start)."""
    step = [0]

    def poke():
        step[0] += 1
        screen.run("xdotool", "mousemove", str(1500 + step[0] % 2), "700")
        return predicate()
    return wait_until(poke, timeout, interval=0.3, message=what)


def windowed(screen, window):
    """Waits for the window at the size it was given, keeping the desktop busy."""
    try:
        active_until(screen, lambda: screen.geometry(window)[2:] == WINDOWED[2:])
    except TimeoutError:
        raise AssertionError(f"not windowed: {screen.geometry(window)}, "
                             f"{net_wm_state(screen, window)}") from None


def centre(area):
    x, y, width, height = area
    return (x + width // 2, y + height // 2)


def colour_at(screen, point):
    return screen.capture().getpixel(point)


def wait_for_saver(screen, window, name):
    """The screen saver on the right-hand monitor, the left one black."""
    lands_on(screen, window, RIGHT, f"{name}: the screen saver on the chosen monitor")
    wait_until(lambda: colour_at(screen, centre(LEFT)) == (0, 0, 0), 20,
               message=f"{name}: the other monitor black")
    SHOTS.mkdir(parents=True, exist_ok=True)
    screen.capture().save(SHOTS / f"x11-screen-saver-{name}.png")


def stays(predicate, seconds):
    """True when `predicate` holds throughout `seconds`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not predicate():
            return False
        time.sleep(0.2)
    return True


def test_from_a_window_a_key_puts_it_back_and_never_reaches_the_page(start, two_monitors,
                                                                     screen_saver):
    screen = two_monitors
    program = start()
    window = program.window()
    windowed(screen, window)
    before = screen.geometry(window)
    wait_for_saver(screen, window, "from-window")
    # The keep-awake switch is on by default, and the window is fullscreen
    # and shown: outside the screen saver that would hold the screen.
    assert screen_saver.calls() == []

    # F: were it to reach the page, the window would go fullscreen again.
    screen.run("xdotool", "key", "f")
    wait_until(lambda: not is_fullscreen(screen, window) and screen.geometry(window) == before, 20,
               message=f"back as it was: {before}, seen {screen.geometry(window)}")
    assert stays(lambda: not is_fullscreen(screen, window), 2.0), "the key reached the page"
    assert colour_at(screen, centre(LEFT)) != (0, 0, 0)
    screen.capture().save(SHOTS / "x11-screen-saver-from-window-after.png")
    assert screen_saver.calls() == []


def test_from_minimised_a_click_puts_it_back(start, two_monitors):
    screen = two_monitors
    program = start()
    window = program.window()
    windowed(screen, window)
    screen.run("xdotool", "windowminimize", str(window))
    active_until(screen, lambda: "_NET_WM_STATE_HIDDEN" in net_wm_state(screen, window),
                 what="minimised")
    wait_for_saver(screen, window, "from-minimised")
    screen.run("xdotool", "click", "1")
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in net_wm_state(screen, window)
               and not is_fullscreen(screen, window), 20, message="minimised again")
    wait_until(lambda: colour_at(screen, centre(LEFT)) == ROOT_COLOUR, 20,
               message="the other monitor back")


def test_from_the_tray_a_pointer_movement_hides_it_again(start, two_monitors, session_bus,
                                                          tmp_path):
    screen = two_monitors
    tray = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                             "pixel", "--width", "120"],
                            env=program_env(screen, session_bus, None),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        program = start(to_tray=True)
        # The tray icon is a window of the program's too, titled as the main one.
        window = wait_until(lambda: next((w for w in program.windows()
                                          if screen.geometry(w)[2] > 100), None),
                            20, message="the main window")
        windowed(screen, window)
        active_until(screen, lambda: True)  # the tray icon docks
        screen.run("wmctrl", "-i", "-c", hex(window))
        active_until(screen, lambda: window not in screen.windows(), what="hidden to the tray")
        wait_until(lambda: window in screen.windows(), 30, message="shown as the screen saver")
        wait_for_saver(screen, window, "from-tray")
        # A nudge of a few pixels ends nothing; a real movement does.
        screen.run("xdotool", "mousemove_relative", "--", "3", "0")
        assert stays(lambda: window in screen.windows(), 1.5), "a nudge ended the screen saver"
        screen.run("xdotool", "mousemove_relative", "--", "60", "40")
        wait_until(lambda: window not in screen.windows(), 20, message="hidden again")
        assert program.process.poll() is None
    finally:
        tray.terminate()
        tray.wait(timeout=10)
