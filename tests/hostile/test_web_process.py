"""A clock never shows a stale time unseen: a web process that dies (a crash,
the out-of-memory killer) or stops answering is replaced, and the window shows
the clock ticking again within seconds, however often it happens.

The release build runs without WebDriver here: a WebDriver session ends with
the page's process. The screenshots kept under build/screenshots/ show the
time on screen for a person to compare with the time they were taken."""

import os
import signal
import time
from pathlib import Path

from e2e_conftest import child_pids, pid_alive, wait_until

SHOTS = Path(__file__).resolve().parents[2] / "build" / "screenshots"
# Generous: a page that never comes back is what is caught here, not speed.
BACK_WITHIN = 30
# WebKit ends the whole program (g_error in its launcher) when a web process
# dies before it has reported its own pid; a process that the kernel or a
# user kills has been running for longer than that.
SETTLED = 1.5


def web_processes(pid):
    """The program's WebKit web processes, however deep under it (a sandbox may sit between)."""
    found, queue = [], [pid]
    while queue:
        for child in child_pids(queue.pop()):
            queue.append(child)
            try:
                if os.path.basename(os.readlink(f"/proc/{child}/exe")) == "WebKitWebProcess":
                    found.append(child)
            except OSError:
                pass
    return [p for p in found if pid_alive(p)]


def replacement(launched, old):
    return wait_until(
        lambda: next((p for p in web_processes(launched.pid) if p not in old), None),
        BACK_WITHIN, message="a new web process")


def ticking(launched, window):
    """The window shows a live clock: drawn (not the bare background) and changing."""
    def differs_from_a_second_ago():
        first = launched.display.screenshot(window)
        time.sleep(1.2)
        second = launched.display.screenshot(window)
        drawn = max(first.convert("L").getextrema()) > 100
        return drawn and first.tobytes() != second.tobytes()

    wait_until(differs_from_a_second_ago, BACK_WITHIN, message="the clock ticking on screen")


def save(launched, window, name):
    SHOTS.mkdir(parents=True, exist_ok=True)
    launched.display.screenshot(window).save(SHOTS / name)
    print(f"{name}: {time.strftime('%H:%M:%S', time.gmtime())} UTC")


def test_a_web_process_killed_three_times_in_a_row_is_replaced_each_time(launch_release):
    # before: a second death within 5 s was never followed by a new web
    # process: the window kept the time of the crash for good
    launched = launch_release(extra_env={"TZ": "UTC"})
    window = launched.window()
    ticking(launched, window)
    killed = []
    for _ in range(3):
        victim = web_processes(launched.pid)[0] if not killed else replacement(launched, killed)
        if killed:
            time.sleep(SETTLED)
        os.kill(victim, signal.SIGKILL)
        killed.append(victim)
    replacement(launched, killed)
    ticking(launched, window)
    assert len(web_processes(launched.pid)) == 1
    assert launched.process.poll() is None
    save(launched, window, "clock-after-three-web-process-kills.png")


def test_a_stopped_web_process_is_ended_and_replaced(launch_release):
    # before: the window showed the time of the stop for as long as it lasted
    launched = launch_release(extra_env={"TZ": "UTC"})
    window = launched.window()
    ticking(launched, window)
    [stopped] = web_processes(launched.pid)
    os.kill(stopped, signal.SIGSTOP)
    stopped_at = time.monotonic()
    try:
        replacement(launched, [stopped])
        ticking(launched, window)
        time.sleep(max(0, 20 - (time.monotonic() - stopped_at)))
        save(launched, window, "clock-after-a-20s-sigstop.png")
    finally:
        if pid_alive(stopped):
            os.kill(stopped, signal.SIGCONT)
    assert not pid_alive(stopped)
    ticking(launched, window)
    assert len(web_processes(launched.pid)) == 1
