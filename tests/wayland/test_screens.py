"""The display choice under sway: fullscreen waits on the current output while
the chosen one is not there, and goes to it once it is plugged in.

sway 1.7's headless outputs can be created while it runs (`create_output`) but
not taken away again (disabling one fails to commit), so this session is the
module's own: the output it adds does not reach the other tests. Unplugging is
shown on X11 (tests/e2e/test_screens.py).
"""

import json
import os
import shutil
import tempfile
from pathlib import Path

import pytest
from PIL import Image

from conftest import OUTPUT, Session, wait_until

REPO = Path(__file__).resolve().parents[2]
SHOTS = REPO / "build" / "screenshots"
# sway makes a new headless output 1920 x 1080; GTK names it by its model.
CHOSEN = {"display": "headless 1920x1080", "displayLabel": "headless — 1920 × 1080"}


@pytest.fixture(scope="module")
def session():
    for tool in ("sway", "swaymsg", "grim", "wtype", "waybar"):
        if not shutil.which(tool):
            pytest.fail(f"{tool} is not installed (scripts/setup.sh installs it)", pytrace=False)
    root = Path(tempfile.mkdtemp(prefix="tockwell-wayland-screens-"))
    os.chmod(root, 0o755)
    running = Session(root)
    try:
        running.start()
        yield running
    finally:
        running.stop()
        shutil.rmtree(root, ignore_errors=True)


def outputs(session):
    return {o["name"]: o for o in json.loads(session.run("swaymsg", "-r", "-t", "get_outputs").stdout)}


def output_of(session, pid):
    """The output whose tree holds the program's view, and the view."""
    def walk(node, output):
        if node.get("type") == "output":
            output = node["name"]
        if node.get("pid") == pid and node.get("app_id") == "tockwell":
            return output, node
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            found = walk(child, output)
            if found:
                return found
        return None
    return walk(session.tree(), None) or (None, None)


def fullscreen_on(session, program, name, size):
    def there():
        output, view = output_of(session, program.process.pid)
        return (output == name and view["fullscreen_mode"] == 1
                and (view["rect"]["width"], view["rect"]["height"]) == size)
    wait_until(there, 30, message=f"fullscreen on {name}, seen {output_of(session, program.process.pid)}")


def shot(session, output, name):
    """grim's picture of one output, once the page is drawn at the output's
    size: its background reaches the far corner (sway's is black) and the
    clock's light digits show. The picture lags the window by a frame or two."""
    SHOTS.mkdir(parents=True, exist_ok=True)
    path = SHOTS / f"wayland-{name}.png"

    def drawn():
        session.run("grim", "-o", output, str(session.root / "shot.png"))
        image = Image.open(session.root / "shot.png").convert("RGB")
        width, height = image.size
        if image.getpixel((width - 1, height - 1)) == (0, 0, 0):
            return None
        return image if sum(1 for p in image.getdata() if min(p) > 200) > 3000 else None
    wait_until(drawn, 30, interval=1, message=f"the clock drawn on {output}").save(path)


def test_fullscreen_waits_on_the_current_output_and_goes_to_the_chosen_one_when_plugged(
        session, launch):
    assert list(outputs(session)) == ["HEADLESS-1"]
    program = launch({"openFullscreen": True}, {"screens.json": json.dumps(CHOSEN)})
    program.view()
    fullscreen_on(session, program, "HEADLESS-1", OUTPUT)
    shot(session, "HEADLESS-1", "screens-1-chosen-absent")

    session.run("swaymsg", "create_output")
    wait_until(lambda: "HEADLESS-2" in outputs(session), 20, message="the new output")
    fullscreen_on(session, program, "HEADLESS-2", (1920, 1080))
    shot(session, "HEADLESS-2", "screens-2-chosen-plugged-in")

    # F leaves fullscreen and enters it again on the chosen output.
    session.keys("f")
    wait_until(lambda: output_of(session, program.process.pid)[1]["fullscreen_mode"] == 0, 20,
               message="F leaves fullscreen")
    session.keys("f")
    fullscreen_on(session, program, "HEADLESS-2", (1920, 1080))
