"""The window comes back where the user left it: size, place and maximised state."""

from conftest import wait_until
from helpers_shell import frame_extents, net_wm_state, window_state, write_window_state

MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


def maximized(display, window):
    return MAXIMIZED <= net_wm_state(display, window)


def set_maximized(display, window, on):
    action = "add" if on else "remove"
    display.run(
        "wmctrl", "-i", "-r", hex(window), "-b", f"{action},maximized_vert,maximized_horz"
    )
    wait_until(
        lambda: maximized(display, window) == on,
        20,
        message="maximised" if on else "not maximised",
    )


def place(display, window, x, y, width, height):
    """Moves and sizes a window as a user would, through the window manager."""
    display.run("xdotool", "windowsize", str(window), str(width), str(height))
    display.run("xdotool", "windowmove", str(window), str(x), str(y))


def frame_origin(display, window):
    x, y, _, _ = display.geometry(window)
    left, _, top, _ = frame_extents(display, window)
    return x - left, y - top


def settled_state(home, expected, message):
    """Waits until window-state.json holds `expected` (a dict of some of its keys)."""

    def matches():
        state = window_state(home)
        return state if state and all(state.get(k) == v for k, v in expected.items()) else None

    try:
        return wait_until(matches, 20, message=message)
    except TimeoutError:
        raise AssertionError(f"{message}: window-state.json holds {window_state(home)}")


def test_size_place_and_maximised_state_come_back_after_a_restart(program, home, display):
    window = program.window()
    # First start: the default record, 1440 x 900 maximised.
    wait_until(lambda: maximized(display, window), 20, message="the first start to maximise")
    set_maximized(display, window, False)

    place(display, window, 100, 80, 1000, 700)
    wait_until(
        lambda: display.geometry(window)[2:] == (1000, 700)
        and frame_origin(display, window) == (100, 80),
        20,
        message=f"the window at 1000x700+100+80, now {display.geometry(window)}",
    )
    settled_state(
        home,
        {"width": 1000, "height": 700, "x": 100, "y": 80, "isMaximized": False},
        "the moved window saved",
    )
    before = display.geometry(window)

    program.restart()
    window = program.window()
    wait_until(
        lambda: display.geometry(window) == before,
        20,
        message=f"the window back at {before}, now {display.geometry(window)}",
    )
    assert not maximized(display, window)

    # Maximising keeps the earlier size and place for un-maximising.
    set_maximized(display, window, True)
    settled_state(
        home,
        {"width": 1000, "height": 700, "x": 100, "y": 80, "isMaximized": True},
        "the maximised window saved",
    )
    program.restart()
    window = program.window()
    wait_until(lambda: maximized(display, window), 20, message="a maximised window")
    set_maximized(display, window, False)
    wait_until(
        lambda: display.geometry(window) == before,
        20,
        message=f"the un-maximised window at {before}, now {display.geometry(window)}",
    )
    settled_state(
        home,
        {"width": 1000, "height": 700, "x": 100, "y": 80, "isMaximized": False},
        "the un-maximised window saved",
    )


def test_window_cannot_be_made_smaller_than_760_by_520(program, home, display):
    window = program.window()
    wait_until(lambda: maximized(display, window), 20, message="the first start to maximise")
    set_maximized(display, window, False)
    place(display, window, 40, 30, 1100, 800)
    wait_until(lambda: display.geometry(window)[2:] == (1100, 800), 20, message="1100x800")

    place(display, window, 40, 30, 300, 200)
    wait_until(
        lambda: display.geometry(window)[2:] != (1100, 800), 20, message="the resize to land"
    )
    assert display.geometry(window)[2:] == (760, 520)
    settled_state(home, {"width": 760, "height": 520}, "the smallest size saved")


def test_first_run_closed_maximised_writes_the_default_record(launch_release, home):
    launched = launch_release()
    launched.window()
    assert launched.close(timeout=20) == 0, launched.stderr()
    assert home.read("window-state.json") == (
        b'{\n  "width": 1440,\n  "height": 900,\n  "x": null,\n  "y": null,\n'
        b'  "isMaximized": true\n}'
    )


def test_fullscreen_and_minimised_periods_leave_no_trace(launch_release, home, display):
    write_window_state(home, 1000, 700, 100, 80, False)
    launched = launch_release()
    window = launched.window()
    wait_until(
        lambda: display.geometry(window)[2:] == (1000, 700)
        and frame_origin(display, window) == (100, 80),
        20,
        message=f"the stored geometry applied, now {display.geometry(window)}",
    )
    saved = settled_state(
        home,
        {"width": 1000, "height": 700, "x": 100, "y": 80, "isMaximized": False},
        "the start-up placement saved",
    )

    display.run("wmctrl", "-i", "-r", hex(window), "-b", "add,fullscreen")
    wait_until(
        lambda: "_NET_WM_STATE_FULLSCREEN" in net_wm_state(display, window), 20, message="fullscreen"
    )
    display.run("xdotool", "windowminimize", str(window))
    wait_until(
        lambda: "_NET_WM_STATE_HIDDEN" in net_wm_state(display, window), 20, message="minimised"
    )
    # Launched.close() looks for visible windows only: close the minimised one by its id.
    display.run("wmctrl", "-i", "-c", hex(window))
    assert launched.process.wait(timeout=20) == 0, launched.stderr()
    assert window_state(home) == saved
