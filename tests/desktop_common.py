"""Helpers shared by the layers that run the real program on real desktops
(tests/wayland, tests/panels)."""

import contextlib
import os
import queue
import re
import subprocess
import threading
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[1]
APP_ID = "dev.quarn.tockwell"


# GLib's log format for warnings and criticals of any domain ("Gtk-CRITICAL **:",
# "GLib-GObject-WARNING **:", "(tockwell:123): Gdk-WARNING **:").
# Only the program's own process ("(tockwell:PID): ..."): WebKit's web and
# network processes print criticals of their own now and then
# ("(WebKitWebProcess:N): GLib-GObject-CRITICAL **: g_object_ref ...").
GLIB_WARNING = re.compile(r"^\(tockwell:\d+\): [\w-]+-(WARNING|CRITICAL) \*\*")


def glib_warnings(text):
    """The lines of a run's output that GLib printed as warnings or criticals."""
    return [line for line in text.splitlines() if GLIB_WARNING.search(line)]


def enter_path_in_file_chooser(display, path, dialog_open, attempts=3):
    """Types `path` into the GTK file chooser's location entry and confirms,
    until `dialog_open()` reports the dialog gone (twice, half a second apart).

    Ctrl+L shows the location entry and focuses it before it is realized; a key
    release arriving within the same frame (as xdotool's "key" sends it) reaches
    the unrealized entry and GTK prints a gtk_widget_event critical, so the keys
    are released only once the entry is drawn. A chooser opened for the first
    time can still miss the first keys; the entry's text is then replaced and
    confirmed again.
    """
    for _ in range(attempts):
        display.run("xdotool", "keydown", "--clearmodifiers", "ctrl+l")
        time.sleep(0.3)
        display.run("xdotool", "keyup", "ctrl+l")
        time.sleep(0.5)
        display.run("xdotool", "key", "--clearmodifiers", "ctrl+a")
        display.run("xdotool", "type", "--delay", "20", str(path))
        time.sleep(0.3)
        display.run("xdotool", "key", "--clearmodifiers", "Return")
        deadline = time.monotonic() + 8
        while time.monotonic() < deadline:
            if not dialog_open():
                time.sleep(0.5)
                if not dialog_open():
                    return
            time.sleep(0.2)
    raise AssertionError(f"the file chooser stayed open after {attempts} tries to enter {path}")


def wait_until(predicate, timeout, interval=0.1, message="condition"):
    """Polls `predicate` until it returns something truthy; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {message}")
        time.sleep(interval)


def release_binary():
    """The shipped program from build/release, or $TOCKWELL_RELEASE_BINARY."""
    override = os.environ.get("TOCKWELL_RELEASE_BINARY")
    path = Path(override) if override else REPO / "build/release/shell/platform/gtk/tockwell"
    if not (path.is_file() and os.access(path, os.X_OK)):
        pytest.fail(f"no program at {path}: run scripts/build.sh first", pytrace=False)
    return path.resolve()


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


@contextlib.contextmanager
def private_session_bus():
    """A fresh session bus for as long as the block runs; its address."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nosyslog",
                             f"--print-address={write_fd}"], pass_fds=(write_fd,),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as reader:
        address = reader.readline().strip()
    try:
        assert address, "dbus-daemon did not start"
        yield address
    finally:
        stop(proc)


class LineProcess:
    """A process spoken to by lines on stdin, whose stdout is read line by
    line; stderr is kept."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines.put),
                         daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, self.stderr.append),
                         daemon=True).start()

    @staticmethod
    def _pump(stream, sink):
        for line in stream:
            sink(line.rstrip("\n"))

    def expect(self, line, timeout=30.0):
        try:
            got = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no {line!r} from {self.proc.args[-1]} within {timeout} s; "
                                 f"stderr: {self.stderr[-20:]}") from None
        assert got == line, f"expected {line!r}, got {got!r}; stderr: {self.stderr[-20:]}"

    def ask(self, command, answer="ok"):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        self.expect(answer)


def name_owned(run, name):
    """Whether `name` has an owner on the session bus; `run` runs a command there."""
    out = run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
              "--object-path", "/org/freedesktop/DBus", "--method",
              "org.freedesktop.DBus.NameHasOwner", name, check=False).stdout
    return "true" in out


def registered_items(run):
    """The StatusNotifierWatcher's list of items, as gdbus prints it."""
    return run("gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
               "--object-path", "/StatusNotifierWatcher", "--method",
               "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
               "RegisteredStatusNotifierItems", check=False).stdout
