"""Fixtures: an Xvfb display, a private session bus per test, and the driver
(tray_driver, path in $TKW_TRAY_DRIVER) running the real tray on both."""

import os
import queue
import shutil
import subprocess
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop_common import stop  # noqa: E402


def _start_server(argv_for_fd, what):
    """Starts a server that reports one line (display number, bus address) on
    the file descriptor given to argv_for_fd; returns the process and line."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(argv_for_fd(write_fd), pass_fds=(write_fd,),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as reader:
        line = reader.readline().strip()
    if not line:
        proc.kill()
        raise RuntimeError(f"{what} did not start")
    return proc, line


@pytest.fixture(scope="session")
def display():
    if not shutil.which("Xvfb"):
        pytest.fail("Xvfb is not installed")
    proc, number = _start_server(
        lambda fd: ["Xvfb", "-displayfd", str(fd), "-screen", "0", "1024x768x24",
                    "-nolisten", "tcp"], "Xvfb")
    yield ":" + number
    stop(proc)


@pytest.fixture
def bus():
    """A fresh session bus; its address."""
    proc, address = _start_server(
        lambda fd: ["dbus-daemon", "--session", "--nofork", "--nosyslog",
                    f"--print-address={fd}"], "dbus-daemon")
    yield address
    stop(proc)


class Process:
    """A helper program that reports one line at a time on stdout."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     bufsize=1)
        self.lines = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines.put),
                         daemon=True).start()
        self._stderr_pump = threading.Thread(target=self._pump,
                                             args=(self.proc.stderr, self.stderr.append),
                                             daemon=True)
        self._stderr_pump.start()

    @staticmethod
    def _pump(stream, sink):
        for line in stream:
            sink(line.rstrip("\n"))

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def next_line(self, timeout=5.0):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no output from {self.proc.args[0]} within {timeout} s; "
                                 f"stderr: {self.stderr}") from None

    def expect(self, line, timeout=5.0):
        got = self.next_line(timeout)
        assert got == line, f"expected {line!r}, got {got!r}"

    def stop(self):
        if self.proc.poll() is None:
            stop(self.proc)


class Driver(Process):
    """tray_driver: the real tray, commanded over stdin."""

    def __init__(self, env):
        path = os.environ.get("TKW_TRAY_DRIVER")
        if not path:
            pytest.fail("TKW_TRAY_DRIVER must name the tray_driver binary")
        super().__init__([path], env)

    def ask(self, command):
        self.send(command)
        return self.next_line()

    def wait_for_answer(self, command, answer, timeout=5.0):
        """Repeats `command` until it yields `answer`: for state settling asynchronously."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.ask(command)
            if got == answer or time.monotonic() > deadline:
                assert got == answer, f"{command!r} still answers {got!r}"
                return
            time.sleep(0.05)

    def quit(self):
        if self.proc.poll() is None:
            try:
                self.send("quit")
                self.proc.wait(5)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()

    def all_stderr(self):
        """Quits and returns every line the driver printed on stderr."""
        self.quit()
        self._stderr_pump.join(5)
        return self.stderr


def _gui_env(bus, display):
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus, DISPLAY=display, GDK_BACKEND="x11",
               NO_AT_BRIDGE="1")
    env.pop("WAYLAND_DISPLAY", None)
    return env


@pytest.fixture
def xembed_tray(bus, display):
    """An XEmbed system tray on the display, for the fallback icon."""
    path = os.environ.get("TKW_XEMBED_TRAY")
    if not path:
        pytest.fail("TKW_XEMBED_TRAY must name the xembed_tray binary")
    tray = Process([path], _gui_env(bus, display))
    tray.expect("manager")
    yield tray
    tray.stop()


@pytest.fixture
def xdotool(display):
    if not shutil.which("xdotool"):
        pytest.fail("xdotool is not installed")

    def run(*args, check=True):
        done = subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display),
                              check=check, capture_output=True, text=True, timeout=10)
        return done.stdout
    return run


_GRAB = """
import sys
import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
Gdk.init([])
x, y, w, h = map(int, sys.argv[1:])
shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h)
n, stride, data = shot.get_n_channels(), shot.get_rowstride(), shot.get_pixels()
for row in range(h):
    print(" ".join("%d,%d,%d" % tuple(data[row * stride + col * n:][:3]) for col in range(w)))
"""


@pytest.fixture
def screen_pixels(display):
    """grab(x, y, w, h) -> rows of (r, g, b) from the display's root window."""
    def grab(x, y, w, h):
        out = subprocess.run(["/usr/bin/python3", "-c", _GRAB, *map(str, (x, y, w, h))],
                             env=dict(os.environ, DISPLAY=display, GDK_BACKEND="x11"),
                             check=True, capture_output=True, text=True, timeout=20).stdout
        return [[tuple(map(int, px.split(","))) for px in line.split()]
                for line in out.splitlines()]
    return grab


@pytest.fixture
def start_driver(bus, display):
    """Starts the driver on the test's bus and display; checks it got created."""
    drivers = []

    def start():
        driver = Driver(_gui_env(bus, display))
        drivers.append(driver)
        driver.expect("created exists=1")
        return driver

    yield start
    for driver in drivers:
        driver.quit()
