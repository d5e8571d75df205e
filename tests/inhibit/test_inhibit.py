"""The screen inhibitor against a stand-in screen saver and portal on a
private bus: which call each desktop gets, and that every hold is let go."""

import time

import pytest

REASON = "Showing the clock in fullscreen"


def quit_driver(driver):
    driver.proc.stdin.write("quit\n")
    driver.proc.stdin.flush()
    driver.expect("bye")
    assert driver.proc.wait(10) == 0
    assert driver.stderr == []


def test_screen_saver_inhibit_and_uninhibit_with_its_cookie(start_service, start_driver):
    log = start_service("--screensaver", "ok")
    driver = start_driver("XFCE")
    driver.ask("inhibit")
    entries = log.wait_for(lambda e: len(e) == 1)
    assert entries[0]["call"] == "Inhibit"
    assert entries[0]["args"] == ["Tockwell", REASON]
    # Asking again while held changes nothing.
    driver.ask("inhibit")
    driver.ask("release")
    entries = log.wait_for(lambda e: len(e) == 2)
    assert entries[1] == {"call": "UnInhibit", "args": [1001], "sender": entries[0]["sender"]}
    # Held again, then the program ends: the hold is let go on the way out.
    driver.ask("inhibit")
    log.wait_for(lambda e: len(e) == 3)
    driver.wait_holding()
    quit_driver(driver)
    entries = log.wait_for(lambda e: len(e) == 4)
    assert [e["call"] for e in entries] == ["Inhibit", "UnInhibit", "Inhibit", "UnInhibit"]
    assert entries[3]["args"] == [1002]


@pytest.mark.parametrize("desktop,extra", [("ubuntu:GNOME", {}), ("KDE", {"SNAP": "/snap/tockwell/1"})])
def test_gnome_and_sandboxes_use_the_portal_and_close_its_request(
        start_service, start_driver, desktop, extra):
    log = start_service("--screensaver", "ok", "--portal", "ok")
    driver = start_driver(desktop, **extra)
    driver.ask("inhibit")
    entries = log.wait_for(lambda e: len(e) == 1)
    assert entries[0]["call"] == "PortalInhibit"
    window, flags, options = entries[0]["args"]
    assert (window, flags, options) == ("", 8, {"reason": REASON})
    driver.ask("release")
    entries = log.wait_for(lambda e: len(e) == 2)
    assert entries[1]["call"] == "Close"
    assert entries[1]["path"].endswith("/r1")
    quit_driver(driver)
    time.sleep(0.3)
    assert log.calls() == ["PortalInhibit", "Close"]


def test_a_screen_saver_that_refuses_falls_back_to_the_portal(start_service, start_driver):
    log = start_service("--screensaver", "error", "--portal", "ok")
    driver = start_driver("XFCE")
    driver.ask("inhibit")
    log.wait_for(lambda e: [x["call"] for x in e] == ["Inhibit", "PortalInhibit"])
    driver.ask("release")
    log.wait_for(lambda e: [x["call"] for x in e] == ["Inhibit", "PortalInhibit", "Close"])
    quit_driver(driver)


def test_a_release_before_the_answer_lets_go_when_it_comes(start_service, start_driver):
    log = start_service("--screensaver", "ok", "--delay", "1")
    driver = start_driver("XFCE")
    driver.ask("inhibit")
    driver.ask("release")
    # A new ask while the first is under way is that same request.
    driver.ask("inhibit")
    driver.ask("release")
    entries = log.wait_for(lambda e: len(e) == 2, timeout=10)
    assert [e["call"] for e in entries] == ["Inhibit", "UnInhibit"]
    assert entries[1]["args"] == [1001]
    time.sleep(1.5)
    assert len(log.entries()) == 2
    quit_driver(driver)


def test_no_service_on_the_bus_changes_nothing_and_prints_nothing(start_driver):
    driver = start_driver("XFCE")
    for _ in range(3):
        driver.ask("inhibit")
        driver.ask("release")
    driver.ask("inhibit")
    time.sleep(0.5)
    quit_driver(driver)


def test_no_session_bus_at_all_is_a_plain_failure(start_driver):
    driver = start_driver("XFCE", DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
    driver.proc.stdin.write("inhibit\n")
    driver.proc.stdin.flush()
    got = driver.lines.get(timeout=10)
    assert got.startswith("fail "), got
    quit_driver(driver)
