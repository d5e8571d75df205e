"""The clock as the screen saver inside the running Tockwell, under wine on two
monitors (Xorg's dummy driver, shell/platform/win32/tests/two_monitors.conf):
after the idle time (GetLastInputInfo; the test program counts a minute as
TOCKWELL_TEST_MINUTE_MS) it fills the chosen monitor from a window, a
minimised one and one hidden in the tray, the other monitor goes black, no
execution-state request is held, and the first key, click or long pointer
movement (real input through the X server, xdotool) puts the window back
exactly as it was, placement read back, without reaching the page.

Wine sees input only over its own windows: the idle time starts from input
made over the program's window, as a user's would be on Windows."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest
from PIL import ImageStat

from browser import Browser
from conftest import ROOT, TEST_EXE, App, Page, wait_until
from standin import Runtime
from test_windows_e2e import _bridge_ready, invoke, keep, screen

MINUTE_MS = 5000
LEFT = (0, 0, 1024, 768)  # the primary
RIGHT = (1024, 0, 800, 600)  # the chosen one
ROOT_COLOUR = (32, 80, 160)
WINDOW_STATE = {"width": 640, "height": 420, "x": 90, "y": 110, "isMaximized": False}
HOLD = 0x80000002  # ES_CONTINUOUS | ES_DISPLAY_REQUIRED
TRACE = re.compile(r"NtSetThreadExecutionState \(0x([0-9a-f]+),")
CONF = ROOT / "shell" / "platform" / "win32" / "tests" / "two_monitors.conf"


def run(*args):
    return subprocess.run(list(args), check=True, capture_output=True, text=True).stdout


@pytest.fixture(scope="module")
def two_monitors():
    """An Xorg dummy display with both monitors and a wine prefix of its own
    made on it (wine reads its display devices when its server starts)."""
    saved = {k: os.environ.get(k) for k in ("DISPLAY", "WINEPREFIX")}
    if not saved["WINEPREFIX"]:
        pytest.fail("run these tests through scripts/test-windows.sh (no WINEPREFIX)")
    scratch = Path(tempfile.mkdtemp(prefix="tockwell-saver-"))
    display_file = scratch / "display"
    with open(display_file, "w") as fd:
        xorg = subprocess.Popen(["Xorg", "-displayfd", str(fd.fileno()), "-config", str(CONF),
                                 "-noreset", "-nolisten", "tcp", "-logfile",
                                 str(scratch / "xorg.log")], pass_fds=(fd.fileno(),),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: display_file.read_text().strip(), timeout=15, what="Xorg's display")
        os.environ["DISPLAY"] = ":" + display_file.read_text().strip()
        os.environ["WINEPREFIX"] = saved["WINEPREFIX"] + "-saver"
        run("xsetroot", "-solid", "#%02x%02x%02x" % ROOT_COLOUR)
        assert "DUMMY1" in run("xrandr", "--query")
        # Not through pipes: wine's servers keep them open.
        subprocess.run(["wine", "cmd", "/c", "exit", "0"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        subprocess.run(["wineserver", "-k"], check=False)
        # -k only asks: a server still going refuses a persistent one.
        subprocess.run(["wineserver", "-w"], check=False)
        subprocess.run(["wineserver", "-p"], check=True)
        subprocess.run(["wine", "cmd", "/c", "exit", "0"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        yield
    finally:
        subprocess.run(["wineserver", "-k"], check=False)
        for key, value in saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
        xorg.terminate()
        xorg.wait(10)
        shutil.rmtree(scratch, ignore_errors=True)


def area(image, box):
    x, y, width, height = box
    return image.crop((x, y, x + width, y + height))


def is_black(image):
    return max(ImageStat.Stat(image).extrema[c][1] for c in range(3)) <= 8


def rect(info):
    return (info["x"], info["y"], info["width"], info["height"])


def as_left(info):
    """What must come back after the screen saver, exactly."""
    return {k: info[k] for k in ("x", "y", "width", "height", "visible", "iconic", "zoomed",
                                 "topmost", "placement")}


@pytest.fixture
def tockwell(two_monitors, tmp_path, data_folder, monkeypatch):
    """The test program with a window on the left monitor, the right one
    chosen for fullscreen; yields (app, page, browser)."""
    monkeypatch.setenv("WINEDEBUG", "-all,warn+ntdll")
    data_folder.mkdir(parents=True)
    (data_folder / "window-state.json").write_text(json.dumps(WINDOW_STATE, indent=2))
    rt = Runtime()
    browser = Browser(rt)
    app = App(tmp_path / "Tockwell", rt, exe=TEST_EXE,
              env={"TOCKWELL_TEST_MINUTE_MS": str(MINUTE_MS)})
    page = Page(rt)
    page.env = rt.wait_for(t="env", timeout=60)["env"]
    wait_until(lambda: _bridge_ready(browser), timeout=60, what="the page with its bridge")
    yield app, page, browser
    app.stop()
    browser.close()
    rt.close()
    assert not rt.breaches(), f"the program broke the WebView2 contract: {rt.breaches()}"
    assert not rt.unimplemented(), f"the program called methods the stand-in lacks: {rt.unimplemented()}"


def holds(app):
    return [int(s, 16) for s in TRACE.findall(app.stderr())].count(HOLD)


@pytest.mark.parametrize("state, ending", [("windowed", "key"), ("minimised", "click"),
                                           ("hidden", "move"), ("maximised-minimised", "key")])
def test_it_starts_after_the_idle_time_and_the_first_input_puts_everything_back(
        tockwell, state, ending):
    app, page, browser = tockwell
    # The group offers the screen saver here.
    assert browser.evaluate("document.getElementById('screen-saver-select').disabled") is False
    displays = invoke(browser, "get_displays")["ok"]
    displays = json.loads(displays) if isinstance(displays, str) else displays
    assert displays["screenSaverUnavailable"] == ""
    right = [d for d in displays["displays"] if "800" in d["label"] and "600" in d["label"]]
    assert len(right) == 1, displays
    assert "ok" in invoke(browser, "set_display", {"id": right[0]["id"]})
    # Keep-awake on: a fullscreen clock on screen would hold the display,
    # the screen saver must not.
    assert "ok" in invoke(browser, "set_keep_awake", {"enabled": True})
    if state == "hidden":
        assert "ok" in invoke(browser, "set_preference", {"key": "minimizeToTray", "value": True})
    window = page.desktop("info")
    assert rect(window)[2:] != RIGHT[2:] and window["visible"]

    # The user's last input, over the program's window; then the switch.
    cx, cy = window["x"] + window["width"] // 2, window["y"] + window["height"] // 2
    run("xdotool", "mousemove", str(cx - 20), str(cy))
    run("xdotool", "mousemove", str(cx), str(cy))
    last_input = time.monotonic()
    assert "ok" in invoke(browser, "set_screen_saver", {"minutes": 1, "blankOthers": True})
    minimised = state.endswith("minimised")
    if state == "maximised-minimised":
        # Minimised from maximised: restored, it is maximised again.
        page.desktop("maximize")
    if minimised:
        page.desktop("minimize")
    elif state == "hidden":
        page.desktop("close")
    before = as_left(wait_until(lambda: (lambda i: i if i["visible"] == (state != "hidden") and
                                         i["iconic"] == minimised else None)(
        page.desktop("info")), timeout=5, what=f"the window {state}"))
    if state == "maximised-minimised":
        assert before["placement"]["flags"] & 2  # WPF_RESTORETOMAXIMIZED

    # Not before its time, then on the chosen monitor, above everything.
    time.sleep(max(0.0, last_input + MINUTE_MS / 1000 * 0.7 - time.monotonic()))
    assert as_left(page.desktop("info")) == before, "it started before the idle time"
    shown = wait_until(lambda: (lambda i: i if rect(i) == RIGHT and i["visible"] and
                                not i["iconic"] else None)(page.desktop("info")),
                       timeout=MINUTE_MS / 1000 + 10, what="the screen saver on the right monitor")
    assert time.monotonic() - last_input >= MINUTE_MS / 1000 - 0.3
    assert shown["topmost"]
    assert not shown["cursor_shown"], "the pointer shows over the screen saver"
    wait_until(lambda: browser.evaluate("document.body.classList.contains('screen-saver')"),
               timeout=10, what="the page told of the screen saver")

    # The other monitor is black; the clock fills the chosen one.
    def covered():
        shot = screen()
        return shot if is_black(area(shot, LEFT)) and \
            ImageStat.Stat(area(shot, RIGHT).convert("L")).stddev[0] > 5 else None
    shot = wait_until(covered, timeout=20, what="the left monitor black, the clock on the right")
    keep(shot, f"windows-idle-screen-saver-{state}.png")
    assert holds(app) == 0, "the screen saver held the display"

    browser.evaluate("window.__input = []; for (const t of ['keydown', 'keyup', 'pointerdown',"
                     " 'mousedown', 'pointerup', 'pointermove', 'mousemove', 'wheel'])"
                     " addEventListener(t, e => window.__input.push(e.type), true); true")
    mark = page.rt.mark()
    # A nudge of a couple of pixels is a desk being touched.
    run("xdotool", "mousemove_relative", "--", "2", "1")
    time.sleep(1.5)
    assert rect(page.desktop("info")) == RIGHT, "a nudge ended the screen saver"

    if ending == "key":
        run("xdotool", "key", "f")  # F would switch fullscreen in the page
    elif ending == "click":
        run("xdotool", "click", "1")
    else:
        run("xdotool", "mousemove_relative", "--", "90", "70")
    try:
        wait_until(lambda: as_left(page.desktop("info")) == before, timeout=10,
                   what="the window back as it was")
    except TimeoutError:
        raise AssertionError(f"not put back: {as_left(page.desktop('info'))} != {before}") from None
    time.sleep(1.5)  # a key that reached the page would have switched fullscreen by now
    after = page.desktop("info")
    assert as_left(after) == before
    assert after["cursor_shown"]
    assert invoke(browser, "is_fullscreen") == {"ok": False}
    # No key, button or wheel reached the page or the web view's window. The
    # window that comes back under the pointer is told where the pointer is
    # (a move, as Windows does for a window that appears under it): that is
    # not the user's input.
    pressed = [t for t in browser.evaluate("window.__input") if "move" not in t]
    assert pressed == [], f"the ending input reached the page: {pressed}"
    reached = [m for m in page.rt.messages(t="input") if m["_seq"] >= mark and
               (m["kind"] != "mouse" or m["type"] != "move")]
    assert reached == [], f"input reached the web view's window: {reached}"
    assert browser.evaluate("document.body.classList.contains('screen-saver')") is False
    # The covers are gone: the desktop shows beside the window again.
    back = screen().getpixel((1010, 750))
    assert back == ROOT_COLOUR, back
    assert holds(app) == 0, "the display was held after the screen saver"
