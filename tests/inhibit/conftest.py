"""Fixtures: a private session bus per test, the stand-in screen saver and
portal (screen_service.py) and the driver (inhibit_driver, path in
$TKW_INHIBIT_DRIVER) running the real inhibitor on that bus."""

import json
import os
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop_common import LineProcess, private_session_bus, stop  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.join(HERE, "screen_service.py")


@pytest.fixture
def bus():
    """A fresh session bus; its address."""
    with private_session_bus() as address:
        yield address


class Lines(LineProcess):
    """The driver or the stand-in service, spoken to by lines."""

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
