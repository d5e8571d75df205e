"""The desktop's idle time through the real watch: idle after the time
without input, active at the first input, quiet while input keeps coming and
after stop, on each source the program can meet."""

import os
import subprocess
import time

import pytest

AFTER_MS = 3000
# Well beyond AFTER_MS: a report may be late on a loaded machine, never early.
WAIT_S = 20


def x_env(display, bus=None, desktop="XFCE"):
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    env.update(DISPLAY=display, GDK_BACKEND="x11", XDG_CURRENT_DESKTOP=desktop, NO_AT_BRIDGE="1")
    # A bus with nobody on it, unless the test brings one.
    env["DBUS_SESSION_BUS_ADDRESS"] = bus or "unix:path=/nonexistent"
    return env


def keep_busy(poke, seconds, every=0.3):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        poke()
        time.sleep(every)


def check_cycle(driver, poke):
    """Idle, active at input, idle again, quiet under steady input and after stop."""
    driver.ask(f"start {AFTER_MS}")
    driver.expect("idle", WAIT_S)
    poke()
    driver.expect("active", WAIT_S)
    driver.expect("idle", WAIT_S)
    poke()
    driver.expect("active", WAIT_S)
    # Input more often than the idle time: never idle meanwhile.
    keep_busy(poke, 3 * AFTER_MS / 1000)
    driver.expect("idle", WAIT_S)
    driver.ask("stop")
    poke()
    driver.quiet_for(2 * AFTER_MS / 1000)


def test_x11_screen_saver_extension(xserver, run_driver):
    display = xserver()
    driver = run_driver(x_env(display))
    driver.expect("source x11")
    n = [0]

    def move():
        n[0] += 1
        subprocess.run(["xdotool", "mousemove", str(10 + n[0] % 50), "10"],
                       env={**os.environ, "DISPLAY": display}, check=True, timeout=10)
    check_cycle(driver, move)


def test_gnome_idle_monitor_comes_first_on_gnome(xserver, mutter, run_driver):
    driver = run_driver(x_env(xserver(), mutter.address, desktop="ubuntu:GNOME"))
    driver.expect("source mutter")
    check_cycle(driver, mutter.touch)
    # Stopped: the watch it added is removed, and no user-active watch is left.
    deadline = time.monotonic() + WAIT_S
    while mutter.watches() and time.monotonic() < deadline:
        time.sleep(0.1)
    assert mutter.watches() == []


def test_gnome_watches_end_with_the_program(xserver, mutter, run_driver):
    driver = run_driver(x_env(xserver(), mutter.address, desktop="GNOME"))
    driver.expect("source mutter")
    driver.ask(f"start {AFTER_MS}")
    driver.expect("idle", WAIT_S)
    assert {w["kind"] for w in mutter.watches()} == {"idle", "active"}
    driver.close()
    deadline = time.monotonic() + WAIT_S
    while mutter.watches() and time.monotonic() < deadline:
        time.sleep(0.1)
    assert mutter.watches() == []


@pytest.mark.parametrize("desktop", ["XFCE", "GNOME"])
def test_no_source_says_why(xserver, run_driver, desktop):
    # No screen saver extension and, on GNOME, no idle monitor on the bus.
    driver = run_driver(x_env(xserver(screen_saver=False), desktop=desktop))
    driver.expect("source none")
    line = driver.next(WAIT_S)
    assert line.startswith("reason ") and len(line) > len("reason ")
    driver.ask(f"start {AFTER_MS}", answer="fail " + line[len("reason "):])


def test_wayland_compositor_idle_protocol(sway, run_driver):
    env = {**sway.env, "GDK_BACKEND": "wayland", "XDG_CURRENT_DESKTOP": "sway", "NO_AT_BRIDGE": "1"}
    driver = run_driver(env, prefix=sway.as_user([]))
    source = driver.next(WAIT_S)
    # Debian 12's sway speaks the KDE protocol; later ones the ext one.
    assert source in ("source kde-idle", "source ext-idle-notify"), (source, driver.stderr)
    check_cycle(driver, lambda: sway.run("wtype", "-s", "300", "-k", "Shift_L", "-s", "100"))
