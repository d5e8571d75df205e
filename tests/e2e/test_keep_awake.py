"""The real program keeps the screen awake while it is fullscreen, shown and not
minimised, against a stand-in screen saver on the test's session bus that records
every call; and without any such service it carries on quietly."""

import json
import subprocess
import time
from pathlib import Path

import pytest

from conftest import wait_until
from helpers_page import (click_switch, is_fullscreen, open_settings, page_ready, stored_settings,
                          stored_under)
from helpers_shell import write_preferences

SERVICE = Path(__file__).resolve().parents[1] / "inhibit" / "screen_service.py"
REASON = "Showing the clock in fullscreen"


class ScreenSaver:
    def __init__(self, session_bus, log):
        self.log = log
        self.process = subprocess.Popen(
            ["/usr/bin/python3", str(SERVICE), str(log)],
            env={"DBUS_SESSION_BUS_ADDRESS": session_bus, "PATH": "/usr/bin:/bin"},
            stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().strip() == "ready"

    def calls(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines() if line]

    def wait_for(self, names, timeout=20):
        """Waits until the recorded calls are exactly `names`; returns them."""
        return wait_until(
            lambda: (lambda calls: calls if [c["call"] for c in calls] == names else None)(
                self.calls()),
            timeout, message=f"screen saver calls {names}, got {self.calls()}")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


@pytest.fixture
def screen_saver(session_bus, tmp_path):
    service = ScreenSaver(session_bus, tmp_path / "screen-saver.jsonl")
    yield service
    service.stop()


def press_f(program):
    program.driver.execute_script("document.activeElement && document.activeElement.blur();")
    from selenium.webdriver.common.action_chains import ActionChains
    ActionChains(program.driver).send_keys("f").perform()


def test_fullscreen_holds_the_screen_and_every_way_out_lets_go(program, display, screen_saver):
    window = program.window()
    page_ready(program)
    time.sleep(0.5)
    assert screen_saver.calls() == []

    press_f(program)
    wait_until(lambda: is_fullscreen(display, window), 20, message="fullscreen")
    first = screen_saver.wait_for(["Inhibit"])[0]
    assert first["args"] == ["Tockwell", REASON]

    press_f(program)
    calls = screen_saver.wait_for(["Inhibit", "UnInhibit"])
    assert calls[1]["args"] == [1001]

    # Minimised while fullscreen: let go; restored: held again.
    press_f(program)
    screen_saver.wait_for(["Inhibit", "UnInhibit", "Inhibit"])
    display.run("xdotool", "windowminimize", str(window))
    screen_saver.wait_for(["Inhibit", "UnInhibit", "Inhibit", "UnInhibit"])
    display.run("wmctrl", "-i", "-a", hex(window))
    screen_saver.wait_for(["Inhibit", "UnInhibit", "Inhibit", "UnInhibit", "Inhibit"])

    # The switch, off and on again, with the window fullscreen throughout.
    open_settings(program)
    click_switch(program, "keep-awake-toggle")
    screen_saver.wait_for(["Inhibit", "UnInhibit"] * 3)
    assert stored_settings(program)["keepScreenAwake"] is False
    click_switch(program, "keep-awake-toggle")
    calls = screen_saver.wait_for(["Inhibit", "UnInhibit"] * 3 + ["Inhibit"])

    # Quitting lets go too, and everything came from the one program.
    program.quit()
    calls = screen_saver.wait_for(["Inhibit", "UnInhibit"] * 4)
    assert len({c["sender"] for c in calls}) == 1
    cookies = [c["args"][0] for c in calls if c["call"] == "UnInhibit"]
    assert cookies == [1001, 1002, 1003, 1004]


def test_the_switch_stored_off_never_holds_the_screen(launch_program, home, display, screen_saver):
    write_preferences(home, openFullscreen=True)
    program = launch_program()
    window = program.window()
    page_ready(program)
    wait_until(lambda: is_fullscreen(display, window), 20, message="fullscreen")
    screen_saver.wait_for(["Inhibit"])
    open_settings(program)
    click_switch(program, "keep-awake-toggle")
    screen_saver.wait_for(["Inhibit", "UnInhibit"])
    # WebKit writes local storage lazily: restart once the record is on disk.
    text = program.driver.execute_script("return localStorage.getItem('tockwell-settings');")
    wait_until(lambda: stored_under(home.data_dir / "webview", text), 30,
               message="the settings record on disk")
    # A restart with the switch off: the page tells the shell at once.
    program.restart()
    program.window()
    page_ready(program)
    wait_until(lambda: stored_settings(program)["keepScreenAwake"] is False, 10,
               message="the stored switch")
    time.sleep(2)
    # The shell holds nothing before the page has told it the switch's value.
    assert [c["call"] for c in screen_saver.calls()] == ["Inhibit", "UnInhibit"]


def test_without_a_screen_saver_the_program_runs_quietly(launch_release, home, display):
    write_preferences(home, openFullscreen=True)
    launched = launch_release()
    window = launched.window()
    wait_until(lambda: is_fullscreen(display, window), 20, message="fullscreen")
    time.sleep(3)
    display.run("xdotool", "windowminimize", str(window))
    time.sleep(1)
    display.run("wmctrl", "-i", "-a", hex(window))
    time.sleep(2)
    assert launched.close() == 0
    assert launched.stderr() == ""
