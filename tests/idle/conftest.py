"""Fixtures: the idle driver (idle_driver, path in $TKW_IDLE_DRIVER) on a
display and session bus of the test's choosing: Xvfb (with or without the
screen saver extension), headless sway (the Wayland layer's session), and a
stand-in of GNOME's idle monitor (mutter_idle_service.py). Run with Debian's
Python: /usr/bin/python3 -m pytest tests/idle"""

import ast
import importlib.util
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
from desktop_common import LineProcess, private_session_bus, stop  # noqa: E402

SERVICE = HERE / "mutter_idle_service.py"


def _load_wayland_session():
    """The Wayland layer's sway session, under a module name of its own."""
    found = importlib.util.spec_from_file_location("wayland_session", HERE.parent / "wayland" / "conftest.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


class Lines(LineProcess):
    """The driver or the stand-in service, spoken to by lines."""

    def next(self, timeout):
        """The next line, or None when none comes within `timeout` seconds."""
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def quiet_for(self, seconds):
        """Asserts that nothing is said for `seconds`."""
        got = self.next(seconds)
        assert got is None, f"unexpected {got!r}"

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                pass
        stop(self.proc)


def driver_path():
    path = os.environ.get("TKW_IDLE_DRIVER")
    if not path:
        pytest.fail("TKW_IDLE_DRIVER is not set (ctest sets it)", pytrace=False)
    return path


@pytest.fixture
def bus():
    """A fresh session bus; its address."""
    with private_session_bus() as address:
        yield address


@pytest.fixture
def xserver():
    """Starts Xvfb; `start(screen_saver=True)` gives its DISPLAY."""
    servers = []

    def start(screen_saver=True):
        read_fd, write_fd = os.pipe()
        argv = ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "640x480x24", "-nolisten", "tcp"]
        if not screen_saver:
            argv += ["-extension", "MIT-SCREEN-SAVER"]
        proc = subprocess.Popen(argv, pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as reader:
            number = reader.readline().strip()
        assert number, "Xvfb did not start"
        servers.append(proc)
        return f":{number}"

    yield start
    for proc in servers:
        stop(proc)


@pytest.fixture
def run_driver():
    """`run_driver(env, argv_prefix=())`: the driver with that environment."""
    running = []

    def start(env, prefix=()):
        driver = Lines([*prefix, driver_path()], env)
        running.append(driver)
        return driver

    yield start
    for driver in running:
        driver.close()


@pytest.fixture
def mutter(bus):
    """The stand-in idle monitor on `bus`: an object with touch() and watches()."""
    env = {**os.environ, "DBUS_SESSION_BUS_ADDRESS": bus}
    service = Lines([sys.executable, str(SERVICE)], env)
    service.expect("ready", timeout=20)

    class Monitor:
        address = bus

        @staticmethod
        def call(method):
            return subprocess.run(
                ["gdbus", "call", "--session", "--dest", "org.gnome.Mutter.IdleMonitor",
                 "--object-path", "/org/gnome/Mutter/IdleMonitor/Core",
                 "--method", f"dev.quarn.tockwell.test.Input.{method}"],
                env=env, check=True, capture_output=True, text=True, timeout=10).stdout

        def touch(self):
            self.call("Touch")

        def watches(self):
            # gdbus prints ('...',): a Python literal of one string.
            return json.loads(ast.literal_eval(self.call("Watches"))[0])

    yield Monitor()
    stop(service.proc)


@pytest.fixture(scope="session")
def sway():
    module = _load_wayland_session()
    root = Path(tempfile.mkdtemp(prefix="tockwell-idle-"))
    os.chmod(root, 0o755)
    session = module.Session(root)
    try:
        session.start()
        yield session
    finally:
        session.stop()
        shutil.rmtree(root, ignore_errors=True)
