"""The local zone in the real program follows the system's zone across restarts,
while a zone the user picked stays picked (TZ stands in for the system's zone)."""

import time

import pytest
from conftest import wait_until
from helpers_page import js, page_ready, stored_settings, stored_under

LABEL = "return document.getElementById('timezone-label').textContent;"
SELECTED = "return document.getElementById('timezone-select').value;"


def restart_in(program, home, zone):
    text = js(program, "return localStorage.getItem('tockwell-settings');")
    wait_until(lambda: stored_under(home.data_dir / "webview", text), 30,
               message="the settings record on disk")
    program.restart(extra_env={"TZ": zone})
    program.window()
    page_ready(program)


def choose(program, zone):
    js(program, """
       const select = document.getElementById('timezone-select');
       select.value = arguments[0];
       select.dispatchEvent(new Event('change', { bubbles: true }));""", zone)


def test_the_local_zone_follows_a_move_and_a_picked_zone_stays(launch_program, home):
    program = launch_program(extra_env={"TZ": "Europe/Paris"})
    program.window()
    page_ready(program)
    assert js(program, LABEL) == "Local time"
    js(program, "document.getElementById('seconds-toggle').click();")
    assert stored_settings(program)["timezone"] == "Europe/Paris"

    restart_in(program, home, "America/New_York")
    assert js(program, LABEL) == "Local time"
    assert js(program, SELECTED) == "America/New_York"
    # The next save writes the zone the record now stands for.
    js(program, "document.getElementById('seconds-toggle').click();")
    stored = stored_settings(program)
    assert (stored["timezone"], stored["timezoneIsLocal"], stored["showSeconds"]) == (
        "America/New_York", True, True)

    choose(program, "Asia/Tokyo")
    restart_in(program, home, "Europe/Paris")
    assert js(program, LABEL) == "Tokyo time"
    assert js(program, SELECTED) == "Asia/Tokyo"


@pytest.mark.parametrize("tz", ["", "Etc/Unknown"], ids=["empty", "etc-unknown"])
def test_a_system_zone_the_formatter_refuses_shows_utc_and_says_so(launch_program, home, tz):
    """TZ set but empty makes WebKit name the zone "Etc/Unknown", which its own
    formatter refuses: the clock shows UTC and the label says why."""
    program = launch_program(extra_env={"TZ": tz})
    program.window()
    page_ready(program)
    assert js(program, LABEL) == "UTC \u00b7 local time zone unknown"
    shown = js(program, "return document.getElementById('clock').getAttribute('aria-label');")
    now = time.time()
    expected = {time.strftime("%I:%M %p", time.gmtime(t)) for t in (now - 60, now)}
    assert shown in expected
    # The clock keeps ticking, and the record keeps a zone the next run can use.
    first = js(program, "return document.getElementById('clock').textContent;")
    wait_until(lambda: js(program, "return document.getElementById('clock').textContent;") != first,
               5, message="the clock to tick")
    js(program, "document.getElementById('seconds-toggle').click();")
    assert stored_settings(program)["timezone"] == "UTC"
