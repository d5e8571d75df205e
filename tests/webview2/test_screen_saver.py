"""tockwell.scr, the program started as a screen saver, under wine: /s shows the
clock alone on the primary monitor, holds no keep-awake request, writes none of
the user's files and ends on the first input, which the page never sees; /c
opens Tockwell's settings panel, in a running Tockwell or a new one."""

import json
import re
import shutil
import subprocess
import time

import pytest

from browser import Browser
from conftest import EXE, App, Page, wait_until
from standin import Runtime
from test_windows_e2e import BRIDGE, _bridge_ready, keep, screen, shows_the_page

PREFERENCES = b'{\n  "minimizeToTray": false,\n  "startAtLogin": true,\n  "openFullscreen": false\n}'
WINDOW_STATE = b'{\n  "width": 900,\n  "height": 600,\n  "x": 40,\n  "y": 50,\n  "isMaximized": true\n}'
EXECUTION_STATE = re.compile(r"NtSetThreadExecutionState \(0x([0-9a-f]+)")


def contents(folder):
    return {p.relative_to(folder): p.read_bytes() for p in folder.rglob("*") if p.is_file()}


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


@pytest.fixture
def saver(tmp_path, data_folder, monkeypatch):
    """tockwell.scr /s against the browser-backed stand-in; yields
    (app, page, browser)."""
    monkeypatch.setenv("WINEDEBUG", "-all,warn+ntdll")
    data_folder.mkdir(parents=True)
    (data_folder / "preferences.json").write_bytes(PREFERENCES)
    (data_folder / "window-state.json").write_bytes(WINDOW_STATE)
    # Where the pointer rests when the screen saver starts.
    xdotool("mousemove", "700", "450")
    rt = Runtime()
    browser = Browser(rt)
    app = App(tmp_path / "Tockwell", rt, ["/s"], program="tockwell.scr")
    page = Page(rt)
    page.env = rt.wait_for(t="env", timeout=60)["env"]
    wait_until(lambda: _bridge_ready(browser), timeout=60, what="the page with its bridge")
    yield app, page, browser
    app.stop()
    browser.close()
    rt.close()
    assert not rt.breaches(), f"the program broke the WebView2 contract: {rt.breaches()}"
    assert not rt.unimplemented(), f"the program called methods the stand-in lacks: {rt.unimplemented()}"


@pytest.mark.parametrize("ending", ["key", "click", "move"])
def test_s_shows_the_clock_alone_and_the_first_input_ends_it_unseen(saver, data_folder, ending):
    app, page, browser = saver
    before = contents(data_folder)
    state = browser.evaluate(
        "({hash: location.hash, idle: document.body.classList.contains('ui-idle'),"
        " saver: document.body.classList.contains('screen-saver'),"
        " cursor: getComputedStyle(document.body).cursor,"
        " panel: !!document.querySelector('.is-open')})")
    assert state == {"hash": "#screen-saver", "idle": True, "saver": True, "cursor": "none",
                     "panel": False}
    # Full screen on the primary (the only) monitor of the 1440 x 900 display.
    info = page.desktop("info")
    assert (info["x"], info["y"], info["width"], info["height"]) == (0, 0, 1440, 900)
    shot = wait_until(lambda: shows_the_page(page, browser), timeout=30,
                      what="the page's frame painted full screen")
    if ending == "key":
        keep(screen(), "screen-saver-running.png")
    # The page's interface stays asleep: nothing that would wake it arrives.
    browser.evaluate("window.__input = []; for (const t of ['keydown', 'pointerdown', 'mousedown',"
                     " 'pointermove', 'mousemove', 'wheel']) addEventListener(t, e =>"
                     " window.__input.push(e.type), true); true")
    assert browser.evaluate(f"{BRIDGE}.invoke('set_keep_awake', {{enabled: true}})"
                            ".then(() => true)") is True

    # A nudge of a pixel or two is not the user.
    xdotool("mousemove", "702", "451")
    time.sleep(0.5)
    xdotool("mousemove", "699", "447")
    time.sleep(1.5)
    assert app.proc.poll() is None, "a jitter of the pointer ended the screen saver"
    assert browser.evaluate("window.__input") == [], "the nudges reached the page"

    if ending == "key":
        xdotool("key", "space")
    elif ending == "click":
        xdotool("click", "1")
    else:
        xdotool("mousemove", "760", "500")
    assert app.wait_exit(15) == 0
    # The web view's window never had a key, button or move to pass on.
    assert page.rt.messages(t="input") == [], "input reached the web view"
    assert shot is not None
    # Preferences read, nothing of the user's written; no display request.
    assert contents(data_folder) == before
    assert not EXECUTION_STATE.findall(app.stderr()), "the screen saver held the display"


def test_s_leaves_a_running_tockwell_and_its_window_alone(scripted, data_folder):
    app, page = scripted()
    page.start()
    first = page.desktop("info")
    # The screen saver started beside it, without a runtime: it cannot start
    # (a message box), but it must not have asked the running one anything.
    mark = page.rt.mark()
    env = dict(app.env)
    env.pop("TOCKWELL_WEBVIEW2_STANDIN_PORT")
    saver = subprocess.Popen(["wine", str(app_folder(app) / "tockwell.scr"), "/s"], env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: page.desktop("find_dialog", title="Tockwell")["found"] or None,
                   timeout=20, what="the screen saver's start failure")
        later = page.desktop("info")
        assert (later["visible"], later["iconic"]) == (first["visible"], first["iconic"])
        assert not [m for m in page.rt.messages(t="post") if m["_seq"] >= mark]
    finally:
        saver.kill()
        saver.wait(10)


def app_folder(app):
    """The running program's folder, with the screen saver put beside it."""
    folder = app.log_path.parent / "Tockwell"
    shutil.copy2(EXE, folder / "tockwell.scr")
    return folder


def test_c_opens_the_settings_in_a_new_tockwell(scripted):
    app, page = scripted(args=["/c"], program="tockwell.scr")
    assert app.wait_exit(20) == 0
    # tockwell.exe beside it starts, its document asked for the settings.
    load = page.rt.wait_for(t="load", timeout=60)
    assert load["uri"] == "http://tockwell.localhost/index.html#settings"
    page.env = load["env"]
    page.load(load)
    mark = page.rt.mark()
    page.desktop("close")
    page.rt.wait_for(t="exit", after=mark, timeout=20)


def test_c_asks_a_running_tockwell_for_its_settings(scripted):
    app, page = scripted()
    page.start()
    mark = page.rt.mark()
    configure = subprocess.run(["wine", str(app_folder(app) / "tockwell.scr"), "/c:65544"],
                               env=app.env, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=30)
    assert configure.returncode == 0
    post = page.rt.wait_for(lambda m: m.get("t") == "post" and "text" in m and
                            json.loads(m["text"]).get("event") == "window:open-settings",
                            after=mark, timeout=20)
    assert post["doc"] == page.doc
    assert page.desktop("info")["visible"]
