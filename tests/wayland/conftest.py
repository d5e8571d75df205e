"""Fixtures for the Wayland layer: the real program (GDK_BACKEND=wayland) under a
headless sway, with waybar as the StatusNotifierItem host, on a session bus of
their own.

sway refuses to run as root, so when the tests run as root they create an
unprivileged user (tkw-wayland) and run every Wayland client as that user; as
any other user they run as that user. Run with Debian's Python:
    /usr/bin/python3 -m pytest tests/wayland
"""

import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from desktop_common import (APP_ID, name_owned, registered_items, release_binary,  # noqa: E402
                            stop, wait_until)

USER = "tkw-wayland"
OUTPUT = (1440, 900)
BAR_HEIGHT = 30


def _account():
    """(uid, gid) the Wayland clients run as."""
    if os.geteuid() != 0:
        return os.getuid(), os.getgid()
    try:
        entry = pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                        USER], check=True)
        entry = pwd.getpwnam(USER)
    return entry.pw_uid, entry.pw_gid


class Session:
    """sway + a session bus + waybar, all as one unprivileged user."""

    def __init__(self, root):
        self.root = root
        self.uid, self.gid = _account()
        self.runtime = root / "run"
        self.runtime.mkdir(mode=0o700)
        self.processes = []
        self.homes = 0
        self.env = {
            "PATH": "/usr/bin:/bin",
            "HOME": str(root / "session-home"),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "LANG": "C.UTF-8",
        }
        (root / "session-home").mkdir()
        (root / "sway.conf").write_text(
            f"output HEADLESS-1 resolution {OUTPUT[0]}x{OUTPUT[1]}\n"
            "xwayland disable\n"
            # A tiled window reports itself maximised to GTK 3.
            'for_window [app_id=".*"] floating enable\n'
            "default_border none\n")
        (root / "waybar.json").write_text(json.dumps({
            "layer": "top", "position": "top", "height": BAR_HEIGHT,
            "modules-left": [], "modules-center": [], "modules-right": ["tray"],
            "tray": {"icon-size": 22, "spacing": 4}}))
        (root / "waybar.css").write_text(
            "* { font-family: sans-serif; font-size: 12px; }\n"
            "window#waybar { background: #202428; }\n")
        self.chown(root)

    def chown(self, path):
        for folder, _dirs, files in os.walk(path):
            os.chown(folder, self.uid, self.gid)
            for name in files:
                os.chown(os.path.join(folder, name), self.uid, self.gid)

    def as_user(self, argv):
        if os.geteuid() != 0 or self.uid == 0:
            return list(argv)
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups", *argv]

    def spawn(self, name, argv, extra_env=None):
        log = open(self.root / f"{name}.log", "wb")
        process = subprocess.Popen(self.as_user(argv), env={**self.env, **(extra_env or {})},
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                   cwd=self.root)
        self.processes.append(process)
        return process

    def run(self, *argv, check=True, timeout=30):
        return subprocess.run(self.as_user(argv), env=self.env, check=check, capture_output=True,
                              text=True, timeout=timeout, cwd=self.root)

    def log(self, name):
        path = self.root / f"{name}.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def start(self):
        self.spawn("sway", ["sway", "-c", str(self.root / "sway.conf")],
                   {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                    "WLR_RENDERER": "pixman"})
        wait_until(lambda: any(self.runtime.glob("wayland-*")) and any(self.runtime.glob("sway-ipc.*")),
                   30, message="sway: " + self.log("sway"))
        display = next(p.name for p in self.runtime.glob("wayland-*") if not p.name.endswith(".lock"))
        self.env["WAYLAND_DISPLAY"] = display
        self.env["SWAYSOCK"] = str(next(self.runtime.glob("sway-ipc.*")))
        bus = self.runtime / "bus"
        self.spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--nosyslog",
                            f"--address=unix:path={bus}"])
        wait_until(bus.exists, 15, message="the session bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus}"
        self.spawn("waybar", ["waybar", "-c", str(self.root / "waybar.json"),
                              "-s", str(self.root / "waybar.css")])
        wait_until(self.watcher_up, 30, message="waybar's tray watcher: " + self.log("waybar"))

    def watcher_up(self):
        return name_owned(self.run, "org.kde.StatusNotifierWatcher")

    def registered_items(self):
        return registered_items(self.run)

    def stop(self):
        for process in reversed(self.processes):
            stop(process)

    # -- what the tests look at

    def tree(self):
        return json.loads(self.run("swaymsg", "-r", "-t", "get_tree").stdout)

    def views(self, app_id="tockwell"):
        found = []

        def walk(node):
            if node.get("app_id") == app_id:
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(self.tree())
        return found

    def screenshot(self, name):
        path = self.root / f"{name}.png"
        self.run("grim", str(path))
        image = Image.open(path).convert("RGB")
        keep = os.environ.get("TOCKWELL_SCREENSHOT_DIR")
        if keep:
            Path(keep).mkdir(parents=True, exist_ok=True)
            shutil.copy(path, Path(keep) / f"wayland-{name}.png")
        return image

    def keys(self, *keys):
        # The headless seat gets a keyboard only when wtype makes one: give
        # it time to appear before the first key and after the last.
        argv = ["wtype", "-s", "800"]
        for key in keys:
            argv += [key, "-s", "200"]
        self.run(*argv)


@pytest.fixture(scope="session")
def session():
    for tool in ("sway", "swaymsg", "grim", "wtype", "waybar", "gdbus", "dbus-daemon"):
        if not shutil.which(tool):
            pytest.fail(f"{tool} is not installed (scripts/setup.sh installs it)", pytrace=False)
    root = Path(tempfile.mkdtemp(prefix="tockwell-wayland-"))
    os.chmod(root, 0o755)
    running = Session(root)
    try:
        running.start()
        yield running
    finally:
        running.stop()
        shutil.rmtree(root, ignore_errors=True)


class Program:
    def __init__(self, session, home, process):
        self.session = session
        self.home = home
        self.process = process

    @property
    def data_dir(self):
        return self.home / ".local/share" / APP_ID

    def view(self, timeout=60):
        def found():
            if self.process.poll() is not None:
                raise AssertionError(f"the program ended with {self.process.returncode}:\n"
                                     + self.session.log("program"))
            views = [v for v in self.session.views() if v.get("pid") == self.process.pid]
            return views[0] if views else None
        return wait_until(found, timeout, message="the Tockwell window")

    def item_name(self):
        return f"org.kde.StatusNotifierItem-{self.process.pid}-1"


@pytest.fixture
def launch(session):
    started = []

    def start(preferences=None, files=None):
        session.homes += 1
        home = session.root / f"home-{session.homes}"
        data = home / ".local/share" / APP_ID
        data.mkdir(parents=True)
        (home / ".config").mkdir()
        (home / ".cache").mkdir()
        if preferences is not None:
            record = {"minimizeToTray": False, "startAtLogin": False, "openFullscreen": False,
                      **preferences}
            (data / "preferences.json").write_text(json.dumps(record, indent=2))
        for name, text in (files or {}).items():
            (data / name).write_text(text)
        session.chown(home)
        env = {"HOME": str(home), "XDG_DATA_HOME": str(home / ".local/share"),
               "XDG_CONFIG_HOME": str(home / ".config"), "XDG_CACHE_HOME": str(home / ".cache"),
               "GDK_BACKEND": "wayland", "NO_AT_BRIDGE": "1"}
        process = session.spawn("program", [str(release_binary())], env)
        program = Program(session, home, process)
        started.append(program)
        return program

    yield start
    for program in started:
        stop(program.process)
