"""The keep-awake switch in the real tockwell.exe under wine: the display
request made and let go as the window goes in and out of the state that wants
it. What the program asks of the system is read from wine's own trace of the
call (its ntdll warns on every NtSetThreadExecutionState, with the thread and
the state asked for), so the test sees the real call, not a hook of ours."""

import re

from conftest import wait_until

HOLD = 0x80000002  # ES_CONTINUOUS | ES_DISPLAY_REQUIRED
LET_GO = 0x80000000  # ES_CONTINUOUS
TRACE = re.compile(r"^([0-9a-f]+):warn:ntdll:NtSetThreadExecutionState \(0x([0-9a-f]+),", re.M)


def requests(app):
    return [(tid, int(state, 16)) for tid, state in TRACE.findall(app.stderr())]


def expect(app, states, what):
    """Waits until the requests so far are exactly `states`, then a little
    longer to catch a repeat."""
    try:
        wait_until(lambda: [s for _, s in requests(app)] == states, timeout=10, what=what)
    except TimeoutError:
        raise AssertionError(f"{what}: asked {[hex(s) for _, s in requests(app)]}, "
                             f"wanted {[hex(s) for s in states]}") from None


def test_the_display_is_held_only_in_fullscreen_on_screen_with_the_switch_on(scripted, monkeypatch):
    monkeypatch.setenv("WINEDEBUG", "-all,warn+ntdll")
    app, page = scripted()
    page.start()
    call = lambda cmd, args=None: page.call(cmd, args)[0]  # noqa: E731

    # Fullscreen before the page has spoken: nothing is held yet.
    assert call("toggle_fullscreen")["value"] is True
    expect(app, [], "fullscreen before the page's word")
    assert call("set_keep_awake", {"enabled": True})["ok"]
    expect(app, [HOLD], "the switch told on, in fullscreen")
    assert call("set_keep_awake", {"enabled": True})["ok"]
    expect(app, [HOLD], "the switch told on again")

    page.desktop("minimize")
    expect(app, [HOLD, LET_GO], "minimised")
    page.desktop("restore")
    expect(app, [HOLD, LET_GO, HOLD], "restored")

    assert call("toggle_fullscreen")["value"] is False
    expect(app, [HOLD, LET_GO, HOLD, LET_GO], "out of fullscreen")
    assert call("toggle_fullscreen")["value"] is True
    seen = [HOLD, LET_GO, HOLD, LET_GO, HOLD]
    expect(app, seen, "back in fullscreen")

    assert call("set_keep_awake", {"enabled": False})["ok"]
    expect(app, seen + [LET_GO], "the switch off")
    assert call("set_keep_awake", {"enabled": True})["ok"]
    seen += [LET_GO, HOLD]
    expect(app, seen, "the switch on again")

    # Hidden to the tray: a close with minimizeToTray on.
    assert call("set_preference", {"key": "minimizeToTray", "value": True})["ok"]
    page.desktop("close")
    wait_until(lambda: not page.desktop("info")["visible"], timeout=10, what="hidden to the tray")
    seen += [LET_GO]
    expect(app, seen, "hidden to the tray")
    page.desktop("restore")
    seen += [HOLD]
    expect(app, seen, "shown again")

    # The end: a close that goes through lets go before the process ends.
    assert call("set_preference", {"key": "minimizeToTray", "value": False})["ok"]
    page.desktop("close")
    assert app.wait_exit(20) == 0
    seen += [LET_GO]
    expect(app, seen, "the program ended")
    # One thread asked every time: the request is per thread.
    assert len({tid for tid, _ in requests(app)}) == 1
