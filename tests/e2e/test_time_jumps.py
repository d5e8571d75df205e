"""After a suspend and resume, or a change of the system clock, the clock is right
again within a second, whether the window was shown or minimised meanwhile. The
wall clock is moved with libfaketime (re-read on every call; the monotonic clock
keeps running, as it does across a resume)."""

import datetime
import time

import pytest

from conftest import wait_until
from helpers_page import page_ready

FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


def expected_label(offset_seconds):
    """The clock's digits and meridiem for now + offset in the default 12-hour form, local zone UTC."""
    now = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=offset_seconds)
    return now.strftime("%I%M%S %p")


def clock_label(program):
    # The digits, not the accessible name: that one changes only once a minute.
    return program.driver.execute_script(
        "const digits = [...document.querySelectorAll('#clock .digit')].map((d) => d.dataset.value);"
        "return digits.join('') + ' ' + document.getElementById('meridiem').textContent;")


def shows_time(program, offset):
    """True when the clock shows now + offset, give or take a second."""
    label = clock_label(program)
    return any(label == expected_label(offset + d) for d in (-1, 0, 1))


@pytest.mark.parametrize("minimised", [False, True], ids=["shown", "minimised"])
def test_a_jump_of_the_wall_clock_shows_within_a_second(launch_program, display, tmp_path,
                                                        minimised):
    offset_file = tmp_path / "faketime"
    offset_file.write_text("+0\n")
    program = launch_program(extra_env={
        "LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": str(offset_file),
        "FAKETIME_NO_CACHE": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1", "TZ": "UTC"})
    window = program.window()
    page_ready(program)
    wait_until(lambda: shows_time(program, 0), 10, message="the real time")

    for offset in (3 * 3600 + 17 * 60, -2 * 3600):  # a resume hours later; a clock set back
        if minimised:
            display.run("xdotool", "windowminimize", str(window))
            time.sleep(1)
        offset_file.write_text(f"{offset:+d}\n")
        if minimised:
            time.sleep(2)
            display.run("wmctrl", "-i", "-a", hex(window))
        # A clock that waits for the next minute, or for timers set by the old
        # wall clock (two hours, after the clock was set back), fails here.
        wait_until(lambda: shows_time(program, offset), 5, interval=0.05,
                   message=f"the clock to show now{offset:+d} s")
