"""Fixtures for the real-panel layer: the real program's tray icon in real
tray hosts on a virtual X display, clicked with xdotool as a user would:
xfce4-panel's status tray (a StatusNotifierItem host and watcher) and trayer
(an XEmbed system tray, with no watcher on the bus).

Each test gets its own Xvfb + openbox, and a session bus started with HOME
already in the test folder: the panel's settings daemon (xfconfd) is started
by the bus and writes under HOME. The `desktop` fixture is the xfce one; a
test module overrides it to run on another host (test_trayer.py). Run with
Debian's Python:
    /usr/bin/python3 -m pytest tests/panels
"""

import io
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from desktop_common import (APP_ID, glib_warnings, name_owned,  # noqa: E402
                            registered_items, release_binary, stop, wait_until)

PANEL_SIZE = 30

# One panel along the top edge holding only the status tray.
PANEL_XML = f"""<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="{PANEL_SIZE}"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


class Desktop:
    """Xvfb, a session bus and openbox; a subclass adds its tray host as the
    process "panel" (start_panel)."""

    name = "desktop"  # prefix of kept screenshots
    tools = ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "gdbus", "import")

    def __init__(self, root):
        self.root = root
        self.home = root / "home"
        self.home.mkdir(parents=True, exist_ok=True)
        self.processes = {}
        self.env = {
            "PATH": "/usr/bin:/bin", "HOME": str(self.home), "LANG": "C.UTF-8",
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11",
        }

    def spawn(self, name, argv, **extra):
        log = open(self.root / f"{name}.log", "ab")
        process = subprocess.Popen(argv, env={**self.env, **extra}, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, cwd=self.root)
        self.processes[name] = process
        return process

    def log(self, name):
        path = self.root / f"{name}.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def run(self, *argv, check=True):
        return subprocess.run(argv, env=self.env, check=check, capture_output=True, text=True,
                              timeout=30)

    def start(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                 "1440x900x24", "-nolisten", "tcp"], pass_fds=(write_end,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        self.processes["xvfb"] = xvfb
        assert number, "Xvfb did not start"
        self.env["DISPLAY"] = f":{number}"
        # HOME is set before the bus starts: xfconfd, started by the bus, writes there.
        read_end, write_end = os.pipe()
        self.spawn_bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nosyslog", f"--print-address={write_end}"],
            env=self.env, pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = pipe.readline().strip()
        self.processes["bus"] = self.spawn_bus
        self.spawn("openbox", ["openbox", "--sm-disable"])
        wait_until(self.window_manager_ready, 60, message="openbox")
        self.start_panel()

    def window_manager_ready(self):
        if self.processes["openbox"].poll() is not None:
            # Seen on a loaded machine: "Failed to open the display" from a
            # display that answers a moment later. Try again.
            self.spawn("openbox", ["openbox", "--sm-disable"])
            return False
        # openbox names itself (what wmctrl -m reads) before its screen is set
        # up; trayer's dock mapped in between was now and then never managed
        # and stayed unmapped. The client list comes with the screen.
        return (self.run("wmctrl", "-m", check=False).returncode == 0
                and "_NET_CLIENT_LIST(" in self.run("xprop", "-root", "_NET_CLIENT_LIST",
                                                    check=False).stdout)

    def start_panel(self):
        raise NotImplementedError

    def name_owned(self, name):
        return name_owned(self.run, name)

    def stop(self):
        for name in ("program", "panel", "openbox", "bus", "xvfb"):
            process = self.processes.get(name)
            if process is not None:
                stop(process)

    # -- what the tests do and look at

    def screenshot(self, name):
        data = self.run_bytes("import", "-window", "root", "png:-")
        image = Image.open(io.BytesIO(data)).convert("RGB")
        keep = os.environ.get("TOCKWELL_SCREENSHOT_DIR")
        if keep:
            Path(keep).mkdir(parents=True, exist_ok=True)
            image.save(Path(keep) / f"{self.name}-{name}.png")
        return image

    def run_bytes(self, *argv):
        return subprocess.run(argv, env=self.env, check=True, capture_output=True,
                              timeout=30).stdout

    def click(self, x, y, button):
        self.run("xdotool", "mousemove", str(x), str(y), "sleep", "0.3", "click", str(button))

    def windows_of(self, pid, kind):
        """The mapped windows of process `pid` whose type is `kind` ("NORMAL", "POPUP_MENU")."""
        out = self.run("xdotool", "search", "--onlyvisible", "--pid", str(pid),
                       check=False).stdout.split()
        return [int(window) for window in out
                if f"_NET_WM_WINDOW_TYPE_{kind}" in self.run(
                    "xprop", "-id", window, "_NET_WM_WINDOW_TYPE", check=False).stdout]

    def visible_windows(self, pid):
        """The program's main window while it is shown; not its menus or docked icon."""
        return self.windows_of(pid, "NORMAL")

    def popup_menus(self, pid):
        return self.windows_of(pid, "POPUP_MENU")

    def window_pid(self, window):
        out = self.run("xdotool", "getwindowpid", str(window), check=False).stdout.strip()
        return int(out) if out.isdigit() else None

    def geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        out = self.run("xwininfo", "-id", str(window)).stdout
        field = {key.strip(): value.strip() for key, _, value in
                 (line.partition(":") for line in out.splitlines())}
        return tuple(int(field[key]) for key in
                     ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))

    def assert_no_program_warnings(self):
        """The program has printed no GLib, GDK or GTK warning or critical so far."""
        warnings = glib_warnings(self.log("program"))
        assert not warnings, "\n".join(warnings[:20])


class XfceDesktop(Desktop):
    """xfce4-panel along the top edge with only its status tray."""

    name = "xfce"
    tools = Desktop.tools + ("xfce4-panel",)

    def __init__(self, root):
        super().__init__(root)
        xml = self.home / ".config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"
        xml.parent.mkdir(parents=True)
        xml.write_text(PANEL_XML)

    def start_panel(self):
        self.spawn("panel", ["xfce4-panel", "--disable-wm-check"])
        wait_until(lambda: self.name_owned("org.kde.StatusNotifierWatcher"), 60,
                   message="the panel's tray watcher: " + self.log("panel"))

    def registered_items(self):
        return registered_items(self.run)

    def panel_icon_box(self):
        """(x0, y0, x1, y1) of what the tray draws on the panel: its icons."""
        image = self.screenshot("panel")
        panel = image.crop((0, 0, image.width, PANEL_SIZE))
        background = panel.getpixel((panel.width // 2, PANEL_SIZE // 2))
        points = [(x, y) for y in range(PANEL_SIZE) for x in range(panel.width)
                  if max(abs(a - b) for a, b in zip(panel.getpixel((x, y)), background)) > 60]
        if len(points) < 40:
            return None
        xs = [x for x, _ in points]
        ys = [y for _, y in points]
        return min(xs), min(ys), max(xs), max(ys)


# A child in `xwininfo -children`: "0x400026 (has no name): ()  32x30+1+1  +991+1",
# the last two numbers its position on the screen.
CHILD_WINDOW = re.compile(r"^\s+(0x[0-9a-f]+) .*\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)$")


class TrayerDesktop(Desktop):
    """trayer along the top edge: an XEmbed system tray, right-aligned and as wide
    as its icons, with no StatusNotifierWatcher on the bus."""

    name = "trayer"
    tools = Desktop.tools + ("trayer",)
    # A dock that openbox keeps on top, painted opaque: a transparent trayer
    # copies the root window's picture, which Xvfb leaves blank.
    argv = ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
            "--height", "32", "--SetDockType", "true", "--transparent", "false"]

    def start_panel(self):
        self.spawn("panel", self.argv)
        wait_until(self.tray_window, 30, message="trayer's window: " + self.log("panel"))

    def tray_window(self):
        """trayer's visible panel window, or None."""
        found = self.run("xdotool", "search", "--onlyvisible", "--class", "^trayer$",
                         check=False).stdout.split()
        for window in found:
            if self.run("xdotool", "getwindowname", window, check=False).stdout.strip() == "panel":
                return int(window)
        return None

    def child_windows(self, window):
        """(id, x, y, width, height) of the children of `window`, x and y on the screen."""
        out = self.run("xwininfo", "-children", "-id", str(window), check=False).stdout
        children = []
        for line in out.splitlines():
            match = CHILD_WINDOW.match(line)
            if match:
                ident, width, height, x, y = match.groups()
                children.append((int(ident, 16), int(x), int(y), int(width), int(height)))
        return children

    def embedded_icons(self):
        """The icon windows docked in trayer: each a plug inside one of its sockets."""
        tray = self.tray_window()
        if tray is None:
            return []
        return [plug for socket in self.child_windows(tray)
                for plug in self.child_windows(socket[0]) if plug[3] > 1 and plug[4] > 1]


def running_desktop(kind, root):
    """Starts a desktop of class `kind` in `root`; a generator for fixtures."""
    for tool in kind.tools:
        if not shutil.which(tool):
            pytest.fail(f"{tool} is not installed (scripts/setup.sh installs it)", pytrace=False)
    running = kind(root)
    try:
        running.start()
        yield running
    finally:
        running.stop()


@pytest.fixture
def desktop(tmp_path):
    yield from running_desktop(XfceDesktop, tmp_path)


@pytest.fixture
def launch(desktop):
    def start(**preferences):
        data = desktop.home / ".local/share" / APP_ID
        data.mkdir(parents=True, exist_ok=True)
        record = {"minimizeToTray": False, "startAtLogin": False, "openFullscreen": False,
                  **preferences}
        (data / "preferences.json").write_text(json.dumps(record, indent=2))
        return desktop.spawn("program", [str(release_binary())])
    return start
