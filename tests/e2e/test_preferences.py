"""The three system preferences and the window commands, on the real program."""

import stat
import time
from pathlib import Path

import pytest

from conftest import SCREEN, wait_until
from helpers_shell import net_wm_state, preferences_bytes

FULLSCREEN = "_NET_WM_STATE_FULLSCREEN"


def test_open_fullscreen_is_written_exactly_and_used_at_the_next_start(program, home, display):
    result = program.call("return await window.tockwell.setPreference('openFullscreen', true);")
    assert result == {"minimizeToTray": False, "startAtLogin": False, "openFullscreen": True}
    written = home.read("preferences.json")
    assert written == preferences_bytes(openFullscreen=True)
    assert len(written) == 80
    # Neither a registration nor a tray change came with it.
    assert not (home.config / "autostart" / "Tockwell.desktop").exists()

    window = program.window()
    assert FULLSCREEN not in net_wm_state(display, window)
    assert program.call("return await window.tockwell.isFullscreen();") is False

    program.restart()
    window = program.window()
    wait_until(
        lambda: FULLSCREEN in net_wm_state(display, window), 20, message="a fullscreen window"
    )
    assert program.call("return await window.tockwell.isFullscreen();") is True
    assert display.geometry(window) == (0, 0, *SCREEN)
    assert "_NET_WM_STATE_MAXIMIZED_HORZ" not in net_wm_state(display, window)
    assert program.call("return await window.tockwell.getPreferences();") == {
        "minimizeToTray": False,
        "startAtLogin": False,
        "openFullscreen": True,
    }
    # Starting and ending never rewrites the file.
    assert home.read("preferences.json") == written


def test_start_at_login_writes_and_removes_the_autostart_entry(program, home):
    entry = home.config / "autostart" / "Tockwell.desktop"
    on = program.call("return await window.tockwell.setPreference('startAtLogin', true);")
    assert on == {"minimizeToTray": False, "startAtLogin": True, "openFullscreen": False}
    text = entry.read_text()
    exec_lines = [line for line in text.splitlines() if line.startswith("Exec=")]
    assert exec_lines == [f'Exec="{program.binary}" --from-autostart']
    assert "[Desktop Entry]" in text.splitlines()[0:3]
    assert home.read("preferences.json") == preferences_bytes(startAtLogin=True)

    off = program.call("return await window.tockwell.setPreference('startAtLogin', false);")
    assert off == {"minimizeToTray": False, "startAtLogin": False, "openFullscreen": False}
    assert not entry.exists()

    again = program.call("return await window.tockwell.setPreference('startAtLogin', false);")
    assert again == {"error": "No such file or directory (os error 2)"}
    # The value is stored all the same.
    assert home.read("preferences.json") == preferences_bytes()
    assert program.call("return await window.tockwell.getPreferences();") == {
        "minimizeToTray": False,
        "startAtLogin": False,
        "openFullscreen": False,
    }


def test_start_at_login_at_start_up_follows_the_stored_preference(launch_program, home):
    """A registration made outside the program is removed when the file says false."""
    entry = home.config / "autostart" / "Tockwell.desktop"
    entry.parent.mkdir(parents=True)
    entry.write_text("[Desktop Entry]\nType=Application\nName=Tockwell\nExec=/bin/false\n")
    program = launch_program()
    program.window()
    wait_until(lambda: not entry.exists(), 10, message="the stale autostart entry to go")
    assert program.call("return await window.tockwell.getPreferences();")["startAtLogin"] is False


RECORDER = """#!/bin/sh
printf '%s\\n' "${{WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR-unset}}" >> "{log}.env"
printf '%s\\n' "$1" >> "{log}"
"""


@pytest.fixture
def browser_log(home, tmp_path):
    """Makes a recorder the user's default https handler; returns the file it writes."""
    log = tmp_path / "opened.txt"
    script = tmp_path / "record-url"
    script.write_text(RECORDER.format(log=log))
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    applications = home.data / "applications"
    applications.mkdir(parents=True)
    (applications / "e2e-recorder.desktop").write_text(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Recorder\n"
        f"Exec={script} %u\n"
        "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n"
    )
    (home.config / "mimeapps.list").write_text(
        "[Default Applications]\n"
        "x-scheme-handler/https=e2e-recorder.desktop\n"
        "x-scheme-handler/http=e2e-recorder.desktop\n"
    )
    return log


def test_open_external_opens_only_the_two_link_urls(program, browser_log):
    info = program.call("return await window.tockwell.getAppInfo();")
    homepage, web = info["homepage"], info["webVersion"]
    near_misses = [
        homepage + "/",
        homepage.rstrip("/"),
        homepage.upper(),
        homepage.replace("tockwell", "Tockwell"),
        " " + homepage,
        homepage + " ",
        homepage + "#",
        homepage + "?x=1",
        web + "/",
        "",
        "https://example.com/",
    ]
    outcomes = program.call(
        """
        const [urls] = args;
        const out = [];
        for (const url of urls) {
          try { out.push({ok: await window.tockwell.openExternal(url)}); }
          catch (e) { out.push({error: String(e)}); }
        }
        return out;
        """,
        near_misses,
    )
    assert outcomes == [{"error": "External URL is not allowed."}] * len(near_misses)
    time.sleep(1.5)  # a launched handler would have written by now
    assert not browser_log.exists(), browser_log.read_text()

    assert program.call("return await window.tockwell.openExternal(args[0]);", homepage) is None
    wait_until(browser_log.exists, 20, message="the default browser to be started")
    assert program.call("return await window.tockwell.openExternal(args[0]);", web) is None
    wait_until(
        lambda: len(browser_log.read_text().splitlines()) == 2, 20, message="the second URL"
    )
    assert browser_log.read_text().splitlines() == [homepage, web]
    # The program's tuning of its own web engine stays out of the browser's environment.
    assert Path(f"{browser_log}.env").read_text().splitlines() == ["unset", "unset"]


def test_toggle_fullscreen_twice_returns_true_then_false(program, display):
    window = program.window()
    first = program.call("return await window.tockwell.toggleFullscreen();")
    assert first is True
    wait_until(lambda: FULLSCREEN in net_wm_state(display, window), 20, message="fullscreen")
    assert program.call("return await window.tockwell.isFullscreen();") is True
    second = program.call("return await window.tockwell.toggleFullscreen();")
    assert second is False
    wait_until(lambda: FULLSCREEN not in net_wm_state(display, window), 20, message="windowed")
    assert program.call("return await window.tockwell.isFullscreen();") is False


STORED_FILES = {
    "extra-member": (
        b'{"minimizeToTray": false, "startAtLogin": false, "openFullscreen": true, "theme": 1}',
        {"minimizeToTray": False, "startAtLogin": False, "openFullscreen": True},
    ),
    "byte-order-mark": (
        b"\xef\xbb\xbf" + preferences_bytes(openFullscreen=True),
        {"minimizeToTray": False, "startAtLogin": False, "openFullscreen": False},
    ),
    "missing-member": (
        b'{"minimizeToTray": true, "startAtLogin": true}',
        {"minimizeToTray": False, "startAtLogin": False, "openFullscreen": False},
    ),
}


@pytest.mark.parametrize("case", list(STORED_FILES))
def test_stored_file_is_read_strictly_and_left_alone_until_an_update(
    launch_program, home, display, case
):
    content, expected = STORED_FILES[case]
    home.data_dir.mkdir(parents=True)
    (home.data_dir / "preferences.json").write_bytes(content)
    program = launch_program()
    window = program.window()
    assert program.call("return await window.tockwell.getPreferences();") == expected
    if expected["openFullscreen"]:
        wait_until(lambda: FULLSCREEN in net_wm_state(display, window), 20, message="fullscreen")
    assert home.read("preferences.json") == content
    assert not (home.config / "autostart").exists()

    program.call("return await window.tockwell.setPreference('minimizeToTray', false);")
    assert home.read("preferences.json") == preferences_bytes(
        openFullscreen=expected["openFullscreen"]
    )


def test_a_preference_that_cannot_be_written_changes_nothing(program, home):
    """A failed write (a full disk; here a folder in the file's place) leaves the
    record, the tray icon, the registration and the page's switch as they were,
    and a later successful write does not carry the refused value."""
    # before: the record in memory kept the refused true, so a close hid the
    # window with no tray icon to bring it back, and the next write stored it
    blocker = home.data_dir / "preferences.json"
    blocker.mkdir(parents=True)
    entry = home.config / "autostart" / "Tockwell.desktop"
    for key, switch in (("minimizeToTray", "tray-toggle"), ("startAtLogin", "startup-toggle")):
        program.call(f"document.getElementById('{switch}').click(); return null;")
        wait_until(lambda: program.call(
            f"return document.getElementById('{switch}').checked === false;"), 10,
            message=f"the {key} switch to fall back")
        assert program.call("return await window.tockwell.getPreferences();") == {
            "minimizeToTray": False, "startAtLogin": False, "openFullscreen": False}, key
    assert not entry.exists()
    assert not program.call("return document.getElementById('tray-toggle').checked;")

    blocker.rmdir()
    assert program.call("return await window.tockwell.setPreference('openFullscreen', true);") == {
        "minimizeToTray": False, "startAtLogin": False, "openFullscreen": True}
    assert home.read("preferences.json") == preferences_bytes(openFullscreen=True)
