"""The background picture: chosen in the real GTK file dialog, stored, shown, cleared."""

import json
import time

from PIL import Image

from conftest import wait_until
from desktop_common import enter_path_in_file_chooser

DIALOG = "Choose a background image"
TOP = (240, 40, 200)
BOTTOM = (40, 220, 80)
# The page lays a 16 % black veil over the picture.
VEIL = 0.84
STORED = [f"custom-background.{e}" for e in ("png", "jpg", "jpeg", "webp", "bmp", "gif")]


def two_band_picture(path, size=(200, 100)):
    image = Image.new("RGB", size, TOP)
    image.paste(BOTTOM, (0, size[1] // 2, size[0], size[1]))
    image.save(path, format="PNG")
    return path


def stored(home):
    return sorted(name for name in STORED if (home.data_dir / name).exists())


def dialog_window(display):
    result = display.run("xdotool", "search", "--onlyvisible", "--name", f"^{DIALOG}$", check=False)
    ids = result.stdout.split()
    return ids[0] if ids else None


def start_choice(program):
    """Starts chooseBackgroundImage without waiting; the outcome lands in window.__choice."""
    program.driver.execute_script(
        """
        window.__choice = undefined;
        window.tockwell.chooseBackgroundImage().then(
          (value) => { window.__choice = { ok: value }; },
          (error) => { window.__choice = { error: String(error) }; });
        """
    )


def start_choice_from_the_panel(program):
    """The settings panel's Choose button; its outcome is the page's stored settings."""
    program.driver.execute_script(
        """
        window.__choice = undefined;
        document.getElementById('choose-background-image').click();
        """
    )


def choice_outcome(program):
    return wait_until(
        lambda: program.driver.execute_script("return window.__choice;"),
        30,
        message="chooseBackgroundImage to settle",
    )


def choose(program, display, path, start=start_choice):
    """Runs the dialog as a user: types `path` and confirms, or presses Escape for None."""
    start(program)
    dialog = wait_until(lambda: dialog_window(display), 30, message="the file dialog")
    # Other commands are answered while the dialog is open.
    assert program.call("return await window.tockwell.getPreferences();")["minimizeToTray"] is False
    assert program.driver.execute_script("return window.__choice;") is None
    display.run("xdotool", "windowactivate", "--sync", dialog, check=False)
    time.sleep(0.5)
    if path is None:
        display.run("xdotool", "key", "--clearmodifiers", "Escape")
    else:
        enter_path_in_file_chooser(display, path, lambda: dialog_window(display))
    wait_until(lambda: dialog_window(display) is None, 20, message="the dialog to close")
    return choice_outcome(program) if start is start_choice else None


def share_near(image, colour, tolerance=10):
    pixels = list(image.getdata())
    hits = sum(1 for p in pixels if all(abs(a - b) <= tolerance for a, b in zip(p, colour)))
    return hits / len(pixels)


def test_a_picture_chosen_in_the_dialog_is_stored_and_shown(program, home, display, tmp_path):
    window = program.window()
    pictures = tmp_path / "Pictures"
    pictures.mkdir()
    source = two_band_picture(pictures / "Sunset Band.PNG")

    outcome = choose(program, display, source)
    assert "ok" in outcome, outcome
    copy = home.data_dir / "custom-background.png"
    assert outcome["ok"]["name"] == "Sunset Band.PNG"
    url = outcome["ok"]["url"]
    assert url.startswith("asset://localhost/")
    assert stored(home) == ["custom-background.png"]
    assert copy.read_bytes() == source.read_bytes()
    # The page's URL leads to the copy.
    fetched = program.call(
        """
        const response = await fetch(args[0]);
        return { status: response.status, size: (await response.arrayBuffer()).byteLength };
        """,
        url,
    )
    assert fetched == {"status": 200, "size": len(source.read_bytes())}

    # The page's own flow: the Custom theme, then Choose in the settings panel with
    # another picture of the same type, which overwrites the copy under the same URL.
    program.driver.execute_script(
        "document.querySelector('[data-theme-choice=\"custom\"]').click();"
    )
    source = two_band_picture(pictures / "second.png", size=(300, 150))
    choose(program, display, source, start=start_choice_from_the_panel)
    saved = wait_until(
        lambda: json.loads(
            program.driver.execute_script("return localStorage.getItem('tockwell-settings');")
            or "{}"
        ).get("customBackgroundImageName") == "second.png"
        and json.loads(
            program.driver.execute_script("return localStorage.getItem('tockwell-settings');")
        ),
        20,
        message="the page to store the chosen picture",
    )
    assert saved["theme"] == "custom"
    assert saved["customBackgroundImage"] == url
    assert stored(home) == ["custom-background.png"]
    assert copy.read_bytes() == source.read_bytes()
    assert program.driver.execute_script(
        "return document.body.classList.contains('has-custom-background');"
    )
    # Reloaded, the page shows the picture from its stored settings.
    program.driver.execute_script("location.reload();")
    wait_until(
        lambda: program.driver.execute_script(
            "return document.readyState === 'complete'"
            " && document.body.classList.contains('has-custom-background');"
        ),
        20,
        message="the reloaded page to show the custom background",
    )
    top = tuple(round(c * VEIL) for c in TOP)
    bottom = tuple(round(c * VEIL) for c in BOTTOM)

    def bands():
        shot = program.screenshot()
        width, height = shot.size
        upper = shot.crop((0, height // 10, width, height * 4 // 10))
        lower = shot.crop((0, height * 6 // 10, width, height * 9 // 10))
        return shot, share_near(upper, top), share_near(lower, bottom)

    try:
        wait_until(lambda: min(bands()[1:]) > 0.5, 20, message="the picture on screen")
    finally:
        bands()[0].save(tmp_path / "custom-background-screen.png")
    shot, upper_share, lower_share = bands()
    assert upper_share > 0.5 and lower_share > 0.5, (upper_share, lower_share)
    assert share_near(shot, (8, 9, 9)) < 0.05, "the dark theme still shows"

    # A picture of another type replaces the copy; a cancelled dialog changes nothing.
    jpeg = pictures / "photo.jpeg"
    Image.new("RGB", (40, 40), BOTTOM).save(jpeg, format="JPEG")
    outcome = choose(program, display, jpeg)
    assert outcome["ok"]["name"] == "photo.jpeg", outcome
    assert stored(home) == ["custom-background.jpeg"]
    assert (home.data_dir / "custom-background.jpeg").read_bytes() == jpeg.read_bytes()

    before = (home.data_dir / "custom-background.jpeg").stat()
    assert choose(program, display, None) == {"ok": None}
    assert stored(home) == ["custom-background.jpeg"]
    after = (home.data_dir / "custom-background.jpeg").stat()
    assert (after.st_mtime_ns, after.st_ino) == (before.st_mtime_ns, before.st_ino)


def test_a_file_that_is_not_a_picture_is_refused(program, home, display, tmp_path):
    program.window()
    notes = tmp_path / "notes.txt"
    notes.write_text("not a picture\n")
    assert choose(program, display, notes) == {"error": "Unsupported image format."}
    assert stored(home) == []


def test_clear_removes_every_stored_copy_and_succeeds_when_none_is_left(program, home):
    home.data_dir.mkdir(parents=True, exist_ok=True)
    for name in ("custom-background.png", "custom-background.gif"):
        (home.data_dir / name).write_bytes(b"picture")
    keep = home.data_dir / "custom-background.png.bak"
    keep.write_bytes(b"other")
    assert program.call("return await window.tockwell.clearBackgroundImage();") is True
    assert stored(home) == []
    assert keep.exists(), "only the stored copies are removed"
    assert program.call("return await window.tockwell.clearBackgroundImage();") is True
