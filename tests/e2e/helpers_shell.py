"""Small helpers shared by the end-to-end tests of the shell's files, window and tray."""

import json
import os
import sys
from pathlib import Path

from conftest import wait_until

PREFERENCE_KEYS = ("minimizeToTray", "startAtLogin", "openFullscreen")


def preferences_bytes(minimizeToTray=False, startAtLogin=False, openFullscreen=False):
    """preferences.json exactly as the program writes it."""
    record = {
        "minimizeToTray": minimizeToTray,
        "startAtLogin": startAtLogin,
        "openFullscreen": openFullscreen,
    }
    return json.dumps(record, indent=2).encode()


def write_preferences(home, **values):
    home.data_dir.mkdir(parents=True, exist_ok=True)
    (home.data_dir / "preferences.json").write_bytes(preferences_bytes(**values))


def window_state(home):
    """window-state.json parsed, or None when missing."""
    data = home.read("window-state.json")
    return None if data is None else json.loads(data)


def write_window_state(home, width, height, x, y, maximized):
    home.data_dir.mkdir(parents=True, exist_ok=True)
    record = {"width": width, "height": height, "x": x, "y": y, "isMaximized": maximized}
    (home.data_dir / "window-state.json").write_text(json.dumps(record, indent=2))


def net_wm_state(display, window):
    """The _NET_WM_STATE atoms the window manager set on a client window."""
    out = display.run("xprop", "-id", str(window), "_NET_WM_STATE", check=False).stdout
    _, _, atoms = out.partition("=")
    return {a.strip() for a in atoms.split(",") if a.strip()}


def frame_extents(display, window):
    """(left, right, top, bottom) of the window manager's frame around a client window."""
    out = display.run("xprop", "-id", str(window), "_NET_FRAME_EXTENTS", check=False).stdout
    _, _, values = out.partition("=")
    numbers = [int(v) for v in values.split(",") if v.strip()]
    return tuple(numbers) if len(numbers) == 4 else (0, 0, 0, 0)


def is_viewable(display, window):
    out = display.run("xwininfo", "-id", str(window), check=False).stdout
    return "Map State: IsViewable" in out


def invoke(program, command, args=None):
    """A raw bridge call: {'ok': value} or {'error': text}."""
    return program.driver.execute_async_script(
        """
        const done = arguments[arguments.length - 1];
        window.__tockwellBridge.invoke(arguments[0], arguments[1]).then(
          (value) => done({ ok: value === undefined ? '<undefined>' : value }),
          (error) => done({ error: typeof error === 'string' ? error : 'non-string: ' + String(error) }));
        """,
        command,
        args,
    )


def tray_module():
    """The stand-in StatusNotifierWatcher of the tray tests."""
    folder = str(Path(__file__).resolve().parents[1] / "tray")
    if folder not in sys.path:
        sys.path.insert(0, folder)
    import fake_watcher

    return fake_watcher


def wait_gone(pid, timeout):
    def gone():
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        return False

    return wait_until(gone, timeout, message=f"process {pid} to end")
