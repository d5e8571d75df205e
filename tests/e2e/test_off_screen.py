"""While nothing of the window is on screen the page's clock stops waking, and the moment
the window is back it shows the current time at rest. WebKit counts an iconified window
as hidden by itself; another workspace only the shell notices."""

import datetime
import time
from pathlib import Path

import pytest

from conftest import child_pids, wait_until
from helpers_page import js, page_ready

STATE = ("return [document.visibilityState, document.body.classList.contains('off-screen'),"
         " [...document.querySelectorAll('#clock .digit')].map((d) => d.dataset.value).join(''),"
         " document.querySelectorAll('#clock .digit.is-changing').length];")


def now_digits(offset=0):
    now = datetime.datetime.now() + datetime.timedelta(seconds=offset)
    return now.strftime("%I%M%S")


@pytest.mark.parametrize("away", ["iconified", "other workspace"])
def test_the_clock_stops_off_screen_and_is_current_when_back(launch_program, display, away):
    program = launch_program()
    window = program.window()
    page_ready(program)
    assert js(program, STATE)[1] is False

    if away == "iconified":
        display.run("xdotool", "windowminimize", str(window))
        expected_visibility = "hidden"
    else:
        display.run("wmctrl", "-s", "1")
        expected_visibility = "visible"
    try:
        wait_until(lambda: js(program, STATE)[1], 5, message="the page to count itself off screen")
        visibility, _, frozen, _ = js(program, STATE)
        assert visibility == expected_visibility
        # No refresh runs: the digits stay as they were over two turns of the second.
        time.sleep(2.5)
        assert js(program, STATE)[2] == frozen
    finally:
        if away == "iconified":
            display.run("wmctrl", "-i", "-a", hex(window))
        else:
            display.run("wmctrl", "-s", "0")

    # The first look after the page counts itself on screen finds the current time
    # (the page test checks that it comes at rest).
    state = wait_until(lambda: (lambda st: st if not st[1] else None)(js(program, STATE)), 3,
                       interval=0.02, message="the page back on screen")
    assert state[0] == "visible"
    assert any(state[2] == now_digits(d) for d in (-1, 0)), state


def test_nothing_polls_the_system_memory_while_the_clock_runs(program):
    """WebKit's memory pressure monitor is a thread of the program's own process that
    wakes every few seconds for as long as it runs; the program starts WebKit without it."""
    page_ready(program)
    for pid in [program.pid] + child_pids(program.pid):
        threads = {task.name: (task / "comm").read_text().strip()
                   for task in Path(f"/proc/{pid}/task").iterdir()}
        assert "PressureMonitor" not in threads.values(), (pid, sorted(threads.values()))
