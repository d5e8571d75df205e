"""The screen saver under sway with two outputs: the compositor's idle
notification starts it, the clock fills the chosen output, the other one is
covered black, and the first key puts the window back without reaching the
page.

The test build counts a minute as TOCKWELL_TEST_MINUTE_MS. sway's outputs are
painted blue (swaybg), so that black is the program's cover.
"""

import json
import os
import shutil
import tempfile
import time
from pathlib import Path

import pytest
from PIL import Image

from conftest import APP_ID, OUTPUT, Program, Session, stop, wait_until

REPO = Path(__file__).resolve().parents[2]
SHOTS = REPO / "build" / "screenshots"
MINUTE_MS = 6000
BLUE = (32, 80, 160)
CHOSEN = {"display": "headless 1920x1080", "displayLabel": "headless — 1920 × 1080",
          "screenSaverMinutes": 1, "blankOtherDisplays": True}


def automation_binary():
    override = os.environ.get("TOCKWELL_AUTOMATION_BINARY")
    path = Path(override) if override else REPO / "build/automation/shell/platform/gtk/tockwell"
    if not (path.is_file() and os.access(path, os.X_OK)):
        pytest.fail(f"no program at {path}: run scripts/build.sh first", pytrace=False)
    return path.resolve()


@pytest.fixture(scope="module")
def session():
    for tool in ("sway", "swaymsg", "swaybg", "grim", "wtype", "waybar"):
        if not shutil.which(tool):
            pytest.fail(f"{tool} is not installed (scripts/setup.sh installs it)", pytrace=False)
    root = Path(tempfile.mkdtemp(prefix="tockwell-wayland-saver-"))
    os.chmod(root, 0o755)
    running = Session(root)
    colour = "#%02x%02x%02x" % BLUE
    with open(root / "sway.conf", "a") as conf:
        conf.write(f"output * bg {colour} solid_color\n")
    try:
        running.start()
        running.run("swaymsg", "create_output")
        wait_until(lambda: "HEADLESS-2" in outputs(running), 20, message="the second output")
        yield running
    finally:
        running.stop()
        shutil.rmtree(root, ignore_errors=True)


def outputs(session):
    return {o["name"]: o for o in json.loads(session.run("swaymsg", "-r", "-t", "get_outputs").stdout)}


def views_by_output(session):
    """{output: [(title, fullscreen_mode, (width, height))]} of the program's views."""
    found = {}

    def walk(node, output):
        if node.get("type") == "output":
            output = node["name"]
        if node.get("app_id") == "tockwell":
            found.setdefault(output, []).append(
                (node.get("name"), node.get("fullscreen_mode"),
                 (node["rect"]["width"], node["rect"]["height"])))
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            walk(child, output)
    walk(session.tree(), None)
    return found


def picture(session, output):
    path = session.root / f"{output}.png"
    session.run("grim", "-o", output, str(path))
    return Image.open(path).convert("RGB")


def poke(session):
    """A key to sway's seat: the desktop is not idle."""
    session.run("wtype", "-s", "300", "-k", "Shift_L", "-s", "100")


def start(session, preferences=None):
    session.homes += 1
    home = session.root / f"home-{session.homes}"
    data = home / ".local/share" / APP_ID
    data.mkdir(parents=True)
    (home / ".config").mkdir()
    (home / ".cache").mkdir()
    (data / "screens.json").write_text(json.dumps(CHOSEN, indent=2))
    if preferences is not None:
        record = {"minimizeToTray": False, "startAtLogin": False, "openFullscreen": False,
                  **preferences}
        (data / "preferences.json").write_text(json.dumps(record, indent=2))
    session.chown(home)
    env = {"HOME": str(home), "XDG_DATA_HOME": str(home / ".local/share"),
           "XDG_CONFIG_HOME": str(home / ".config"), "XDG_CACHE_HOME": str(home / ".cache"),
           "GDK_BACKEND": "wayland", "NO_AT_BRIDGE": "1",
           "TOCKWELL_TEST_MINUTE_MS": str(MINUTE_MS)}
    poke(session)
    return Program(session, home, session.spawn("program", [str(automation_binary())], env))


def saving(session):
    views = views_by_output(session)
    main = [v for v in views.get("HEADLESS-2", []) if v[0] == "Tockwell"]
    covers = [v for v in views.get("HEADLESS-1", []) if v[0] == "Tockwell screen saver"]
    return bool(main and main[0][1] == 1 and main[0][2] == (1920, 1080) and covers)


def test_the_compositor_starts_it_and_a_key_puts_the_window_back(session):
    program = start(session)
    try:
        program.view()
        windowed = views_by_output(session)
        assert [v[1] for views in windowed.values() for v in views] == [0], windowed

        wait_until(lambda: saving(session), 40,
                   message=f"the screen saver, seen {views_by_output(session)}")
        wait_until(lambda: picture(session, "HEADLESS-1").getpixel((OUTPUT[0] // 2, OUTPUT[1] // 2))
                   == (0, 0, 0), 20, message="the other output black")
        SHOTS.mkdir(parents=True, exist_ok=True)
        picture(session, "HEADLESS-1").save(SHOTS / "wayland-screen-saver-other-output.png")
        # The clock drawn at the output's size: its light digits show.
        wait_until(lambda: (lambda image: image if sum(1 for p in image.getdata() if min(p) > 200)
                            > 3000 else None)(picture(session, "HEADLESS-2")), 30, interval=1,
                   message="the clock drawn on the chosen output"
                   ).save(SHOTS / "wayland-screen-saver-chosen-output.png")

        # F: were it to reach the page, the window would go fullscreen again.
        session.run("wtype", "-s", "300", "-k", "f", "-s", "100")

        def back():
            views = views_by_output(session)
            flat = [v for vs in views.values() for v in vs]
            return [v[0] for v in flat] == ["Tockwell"] and flat[0][1] == 0
        wait_until(back, 20, message=f"the window back, seen {views_by_output(session)}")
        end = time.monotonic() + 2
        while time.monotonic() < end:
            assert back(), "the key reached the page"
            time.sleep(0.2)
        assert picture(session, "HEADLESS-1").getpixel((OUTPUT[0] // 2, OUTPUT[1] // 2)) != (0, 0, 0)
    finally:
        stop(program.process)


def test_from_hidden_in_the_tray_a_key_hides_the_window_again(session):
    program = start(session, {"minimizeToTray": True})
    try:
        program.view()
        name = program.item_name()
        wait_until(lambda: name in session.registered_items(), 30, message="the item at the watcher")
        session.run("gdbus", "call", "--session", "--dest", name, "--object-path",
                    "/StatusNotifierItem", "--method", "org.kde.StatusNotifierItem.Activate",
                    "0", "0")
        wait_until(lambda: not views_by_output(session), 20, message="the window to hide")
        # The idle time counts from here: a slow start could otherwise let it
        # pass while the window was still shown, and the screen saver would
        # start (and the tray's click then end it) before the window hid.
        poke(session)
        try:
            wait_until(lambda: saving(session), 40, message="the screen saver")
        except TimeoutError:
            SHOTS.mkdir(parents=True, exist_ok=True)
            picture(session, "HEADLESS-2").save(SHOTS / "wayland-screen-saver-from-tray-failed.png")
            raise AssertionError(f"no screen saver at the chosen output's size, seen "
                                 f"{views_by_output(session)}") from None
        session.run("wtype", "-s", "300", "-k", "f", "-s", "100")
        # Hidden again, cover gone, and it stays so: the key did not reach the page.
        wait_until(lambda: not views_by_output(session), 20,
                   message=f"the window hidden again, seen {views_by_output(session)}")
        end = time.monotonic() + 2
        while time.monotonic() < end:
            assert not views_by_output(session), views_by_output(session)
            time.sleep(0.2)
        assert program.process.poll() is None
        assert picture(session, "HEADLESS-1").getpixel((OUTPUT[0] // 2, OUTPUT[1] // 2)) != (0, 0, 0)
    finally:
        stop(program.process)
