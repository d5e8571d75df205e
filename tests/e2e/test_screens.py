"""The display choice on a two-monitor X display: fullscreen goes to the chosen
monitor, falls back to the other while it is unplugged and returns when it is
plugged in again.

Xvfb has one RandR output, and GTK takes monitors only from outputs (a
monitor made with `xrandr --setmonitor` and no output is not one to GTK), so
this display is Xorg with the dummy driver, whose outputs DUMMY0..DUMMY15
connect and disconnect with xrandr as real ones do.
"""

import json
import os
import shutil
import subprocess

import pytest

from conftest import REPO, Display, Home, Launched, program_env, wait_until

LEFT = (0, 0, 1024, 768)  # DUMMY0, the primary
RIGHT = (1024, 0, 800, 600)  # DUMMY1
SHOTS = REPO / "build" / "screenshots"

XORG_CONF = """\
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 64000
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 1824 768
  EndSubSection
EndSection
"""


@pytest.fixture(scope="module")
def two_monitors(tmp_path_factory, session_bus):
    for tool in ("Xorg", "xrandr", "openbox", "xdotool", "xprop"):
        if not shutil.which(tool):
            pytest.fail(f"{tool} is not installed (scripts/setup.sh installs it)", pytrace=False)
    if not os.path.exists("/usr/lib/xorg/modules/drivers/dummy_drv.so"):
        pytest.fail("Xorg's dummy driver is not installed (xserver-xorg-video-dummy)",
                    pytrace=False)
    scratch = tmp_path_factory.mktemp("two-monitors")
    (scratch / "xorg.conf").write_text(XORG_CONF)
    read_end, write_end = os.pipe()
    xorg = subprocess.Popen(
        ["Xorg", "-displayfd", str(write_end), "-config", str(scratch / "xorg.conf"),
         "-noreset", "-nolisten", "tcp", "-logfile", str(scratch / "xorg.log")],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL,
        stderr=open(scratch / "xorg.err", "wb"))
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        number = pipe.readline().strip()
    if not number:
        xorg.kill()
        pytest.fail("Xorg did not start: " + (scratch / "xorg.err").read_text(), pytrace=False)
    screen = Display(f":{int(number)}")
    screen.run("xrandr", "--addmode", "DUMMY1", "800x600")
    plug(screen)
    env = dict(os.environ, DISPLAY=screen.name, DBUS_SESSION_BUS_ADDRESS=session_bus)
    openbox = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                               stderr=open(scratch / "openbox.log", "wb"))
    wait_until(lambda: screen.run("wmctrl", "-m", check=False).returncode == 0, 10,
               message="openbox")
    yield screen
    for process in (openbox, xorg):
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()


def plug(screen):
    screen.run("xrandr", "--output", "DUMMY1", "--mode", "800x600", "--right-of", "DUMMY0")


def unplug(screen):
    screen.run("xrandr", "--output", "DUMMY1", "--off")


def monitors(screen):
    return screen.run("xrandr", "--listmonitors").stdout


def is_fullscreen(screen, window):
    return "_NET_WM_STATE_FULLSCREEN" in screen.run("xprop", "-id", str(window),
                                                    "_NET_WM_STATE").stdout


def lands_on(screen, window, area, what):
    """Waits until the window is fullscreen over exactly `area`."""
    wait_until(lambda: is_fullscreen(screen, window) and screen.geometry(window) == area, 20,
               message=f"{what}: fullscreen over {area}, seen {screen.geometry(window)}")


def shot(screen, name, area):
    """Saves the screen once the page is drawn at the window's new size over
    `area`: its background reaches the area's far corner (the root window
    behind is black), and the clock's light digits show, clear of the right
    edge (a layout for a wider window runs over it). The screen lags the
    window by a frame or two."""
    SHOTS.mkdir(parents=True, exist_ok=True)
    x, y, width, height = area

    def drawn():
        image = screen.capture()
        if image.getpixel((x + width - 1, y + height - 1)) == (0, 0, 0):
            return None
        region = image.crop((x, y, x + width, y + height))
        light = [sum(p) > 600 for p in region.getdata()]
        edge = any(light[row * width + col] for row in range(height)
                   for col in range(width - 12, width))
        return image if any(light) and not edge else None

    image = wait_until(drawn, 20, message=f"the clock drawn over {area}")
    image.save(SHOTS / f"x11-{name}.png")
    return image


@pytest.fixture
def start(two_monitors, session_bus, release_binary, tmp_path):
    started = []

    def launch(screens=None, open_fullscreen=True):
        home = Home(tmp_path / f"home-{len(started)}")
        home.data_dir.mkdir(parents=True)
        (home.data_dir / "preferences.json").write_text(json.dumps(
            {"minimizeToTray": False, "startAtLogin": False, "openFullscreen": open_fullscreen},
            indent=2))
        if screens is not None:
            (home.data_dir / "screens.json").write_text(json.dumps(screens, indent=2))
        out, err = tmp_path / f"out-{len(started)}", tmp_path / f"err-{len(started)}"
        process = subprocess.Popen([str(release_binary)],
                                   env=program_env(two_monitors, session_bus, home),
                                   stdout=open(out, "wb"), stderr=open(err, "wb"), cwd=tmp_path)
        launched = Launched(process, two_monitors, out, err)
        started.append(launched)
        return launched

    yield launch
    for launched in started:
        launched.process.terminate()
        launched.process.wait(timeout=10)
    if "DUMMY1" not in monitors(two_monitors):
        plug(two_monitors)


def test_fullscreen_follows_the_chosen_monitor_away_and_back(start, two_monitors):
    screen = two_monitors
    assert "DUMMY0" in monitors(screen) and "DUMMY1" in monitors(screen)
    program = start({"display": "DUMMY1 800x600", "displayLabel": "DUMMY1 — 800 × 600"})
    window = program.window()
    lands_on(screen, window, RIGHT, "open in fullscreen")
    shot(screen, "screens-1-on-chosen", RIGHT)

    unplug(screen)
    lands_on(screen, window, LEFT, "chosen monitor unplugged")
    shot(screen, "screens-2-fallen-back", LEFT)

    plug(screen)
    lands_on(screen, window, RIGHT, "chosen monitor plugged in again")
    shot(screen, "screens-3-returned", RIGHT)

    # F leaves fullscreen and, from a window on the other monitor, goes back
    # to the chosen one.
    screen.run("xdotool", "windowactivate", "--sync", str(window), check=False)
    screen.run("xdotool", "key", "f")
    wait_until(lambda: not is_fullscreen(screen, window), 20, message="F leaves fullscreen")
    screen.run("xdotool", "windowmove", "--sync", str(window), "40", "40")
    screen.run("xdotool", "windowactivate", "--sync", str(window), check=False)
    screen.run("xdotool", "key", "f")
    lands_on(screen, window, RIGHT, "F from the other monitor")


def test_with_no_choice_fullscreen_stays_on_the_windows_monitor(start, two_monitors):
    program = start()
    lands_on(two_monitors, program.window(), LEFT, "open in fullscreen, current display")
