"""Fixtures: a private session bus per test, the stand-in screen saver and
portal (screen_service.py) and the driver (inhibit_driver, path in
$TKW_INHIBIT_DRIVER) running the real inhibitor on that bus."""

import json
import os
import queue
import subprocess
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop_common import stop  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.join(HERE, "screen_service.py")


@pytest.fixture
def bus():
    """A fresh session bus; its address."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nosyslog",
                             f"--print-address={write_fd}"], pass_fds=(write_fd,),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as reader:
        address = reader.readline().strip()
    assert address, "dbus-daemon did not start"
    yield address
    stop(proc)


class Lines:
    """A process whose stdout is read line by line; stderr is kept."""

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
            raise AssertionError(f"no {line!r} from {self.proc.args[0]} within {timeout} s; "
                                 f"stderr: {self.stderr}") from None
        assert got == line, f"expected {line!r}, got {got!r}; stderr: {self.stderr}"

    def ask(self, command, answer="ok"):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        self.expect(answer)

    def wait_holding(self, timeout=20.0):
        """Waits until the desktop's answer to the request has reached the driver."""
        deadline = time.monotonic() + timeout
        while True:
            self.proc.stdin.write("holding\n")
            self.proc.stdin.flush()
            got = self.lines.get(timeout=timeout)
            if got == "yes":
                return
            assert got == "no", f"unexpected answer {got!r}; stderr: {self.stderr}"
            if time.monotonic() > deadline:
                raise AssertionError(f"the request was not granted within {timeout} s")
            time.sleep(0.05)


class CallLog:
    def __init__(self, path):
        self.path = path

    def entries(self):
        if not os.path.exists(self.path):
            return []
        with open(self.path) as log:
            return [json.loads(line) for line in log if line.strip()]

    def calls(self):
        return [entry["call"] for entry in self.entries()]

    def wait_for(self, predicate, timeout=20.0, what="calls"):
        deadline = time.monotonic() + timeout
        while True:
            entries = self.entries()
            if predicate(entries):
                return entries
            if time.monotonic() > deadline:
                raise AssertionError(f"{what} not seen within {timeout} s: {entries}")
            time.sleep(0.05)


@pytest.fixture
def start_service(bus, tmp_path):
    """start_service(*options) runs the stand-in on the test's bus; its CallLog."""
    services = []

    def start(*options):
        log = CallLog(str(tmp_path / f"calls-{len(services)}.jsonl"))
        service = Lines(["/usr/bin/python3", SERVICE, log.path, *options],
                        dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus))
        services.append(service)
        service.expect("ready")
        return log

    yield start
    for service in services:
        stop(service.proc)


@pytest.fixture
def start_driver(bus):
    """start_driver(desktop="XFCE", **env) runs the real inhibitor on the test's bus."""
    drivers = []

    def start(desktop="XFCE", **extra):
        path = os.environ.get("TKW_INHIBIT_DRIVER")
        if not path:
            pytest.fail("TKW_INHIBIT_DRIVER must name the inhibit_driver binary")
        base = {k: v for k, v in os.environ.items() if k != "SNAP"}
        env = {**base, "DBUS_SESSION_BUS_ADDRESS": bus, "XDG_CURRENT_DESKTOP": desktop, **extra}
        driver = Lines([path], env)
        drivers.append(driver)
        driver.expect("ready")
        return driver

    yield start
    for driver in drivers:
        stop(driver.proc)
