"""Nothing on the user's disk can hang, crash or cost the user data.

Each case plants something hostile where the program reads, in a fresh data
folder, and ends with a running program that answers a command round trip and
with the user's files as they were. The before/after of each case is in the
ids: what the program did before the change is noted beside each row.
"""

import json
import os
import signal
import stat
import struct
import subprocess
import sys
import time
import zlib
from pathlib import Path

import pytest

from desktop_common import enter_path_in_file_chooser
from e2e_conftest import EXIT_TIMEOUT, wait_until
from helpers_shell import invoke, preferences_bytes

# Generous: a hang is what is caught here, not speed (the machine is shared).
ROUND_TRIP_LIMIT = 10
PNG = b"\x89PNG\r\n\x1a\n" + b"\0" * 64
USER_PREFERENCES = preferences_bytes(minimizeToTray=False, startAtLogin=False, openFullscreen=True)


def plant(kind, path):
    """Puts something hostile at `path`; returns a description to compare later."""
    path.parent.mkdir(parents=True, exist_ok=True)
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "dev-zero-link":
        path.symlink_to("/dev/zero")
    elif kind == "directory":
        path.mkdir()
    elif kind == "oversized":
        with open(path, "wb") as f:  # 200 MB, sparse: costs no disk
            f.truncate(200 * 1024 * 1024)
    elif kind == "unreadable":
        # A link to itself: open() fails (ELOOP) whoever runs the program; a
        # mode of 000 would not stop root.
        path.symlink_to(path.name)
    else:
        raise ValueError(kind)
    return describe(path)


def describe(path):
    st = os.lstat(path)
    return (stat.S_IFMT(st.st_mode), st.st_size if stat.S_ISREG(st.st_mode) else None)


def round_trip(program):
    """A command answered through the bridge (twice: the second shows the
    program's own answer time), and how long the second took."""
    program.driver.set_script_timeout(ROUND_TRIP_LIMIT)
    answer = invoke(program, "get_preferences", {})
    assert "ok" in answer, answer
    start = time.monotonic()
    answer = invoke(program, "get_preferences", {})
    took = time.monotonic() - start
    assert "ok" in answer, answer
    return json.loads(answer["ok"]) if isinstance(answer["ok"], str) else answer["ok"], took


# Before the change (the landed program, Xvfb): see the ids.
STORE_CASES = [
    ("preferences.json", "fifo"),           # before: start-up hung in open(), no window
    ("preferences.json", "dev-zero-link"),  # before: read until the kernel killed it
    ("preferences.json", "directory"),      # before: defaults (EISDIR)
    ("preferences.json", "oversized"),      # before: 7.6 s and 953 MB to start
    ("preferences.json", "unreadable"),     # before: defaults
    ("window-state.json", "fifo"),          # before: start-up hung in open(), no window
    ("window-state.json", "dev-zero-link"),  # before: read until the kernel killed it
    ("window-state.json", "directory"),     # before: defaults
    ("window-state.json", "oversized"),     # before: a blank page for seconds
    ("window-state.json", "unreadable"),    # before: defaults
]


@pytest.mark.parametrize("name,kind", STORE_CASES, ids=[f"{n}-{k}" for n, k in STORE_CASES])
def test_a_hostile_store_file_gives_the_defaults_and_stays(launch_program, home, name, kind):
    home.data_dir.mkdir(parents=True)
    picture = home.data_dir / "custom-background.png"
    picture.write_bytes(PNG)
    if name == "window-state.json":
        (home.data_dir / "preferences.json").write_bytes(USER_PREFERENCES)
    planted = plant(kind, home.data_dir / name)

    program = launch_program()
    program.window()
    prefs, took = round_trip(program)
    print(f"{name} {kind}: round trip {took * 1000:.0f} ms")

    if name == "preferences.json":
        assert prefs == {"minimizeToTray": False, "startAtLogin": False, "openFullscreen": False}
        # Loading never writes: the planted thing is still there as it was.
        assert describe(home.data_dir / name) == planted
    else:
        assert prefs["openFullscreen"] is True  # the user's preferences were read
        assert (home.data_dir / "preferences.json").read_bytes() == USER_PREFERENCES
        # A save may have replaced it with a real record; nothing else.
        current = describe(home.data_dir / name)
        if current != planted:
            record = json.loads((home.data_dir / name).read_text())
            assert set(record) == {"width", "height", "x", "y", "isMaximized"}
    assert picture.read_bytes() == PNG
    program.quit()


def test_a_fifo_put_in_place_of_the_window_state_while_running(launch_program, home):
    # before: the next window move froze the program for good
    home.data_dir.mkdir(parents=True)
    state = home.data_dir / "window-state.json"
    state.write_text(json.dumps({"width": 900, "height": 600, "x": 60, "y": 40,
                                 "isMaximized": False}, indent=2))
    program = launch_program()
    window = program.window()
    time.sleep(1.5)  # start-up's own saves are done
    state.unlink()
    os.mkfifo(state)
    program.display.run("xdotool", "windowmove", str(window), "40", "50", check=False)
    program.display.run("xdotool", "windowsize", str(window), "900", "640", check=False)
    time.sleep(1.5)  # past the save interval: the burst's last state is written
    round_trip(program)
    program.quit()
    # The save replaced the FIFO by a whole record (a rename never opens it).
    assert stat.S_ISREG(os.lstat(state).st_mode)
    json.loads(state.read_text())


# ------------------------------------------------------------------ pictures

DIALOG = "Choose a background image"


def choose_through_the_dialog(program, path):
    program.driver.execute_script(
        """
        window.__choice = undefined;
        window.tockwell.chooseBackgroundImage().then(
          (value) => { window.__choice = { ok: value }; },
          (error) => { window.__choice = { error: String(error) }; });
        """
    )
    display = program.display

    def dialog():
        out = display.run("xdotool", "search", "--onlyvisible", "--name", f"^{DIALOG}$", check=False)
        ids = out.stdout.split()
        return ids[0] if ids else None

    window = wait_until(dialog, 30, message="the file dialog")
    display.run("xdotool", "windowactivate", "--sync", window, check=False)
    time.sleep(0.5)
    enter_path_in_file_chooser(display, path, dialog)
    # The page keeps running and answering while the copy runs.
    round_trip(program)
    return wait_until(
        lambda: program.driver.execute_script("return window.__choice;"), 60,
        message="chooseBackgroundImage to settle",
    )


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


@pytest.fixture(scope="module")
def bomb_png(tmp_path_factory):
    """A 1.2 MB PNG that declares 20000 x 20000 pixels: 1.6 GB once decoded."""
    side = 20000
    path = tmp_path_factory.mktemp("bomb") / "bomb.png"
    packer = zlib.compressobj(9)
    rows = b"\0" * ((side * 3 + 1) * 100)
    data = b"".join(packer.compress(rows) for _ in range(side // 100)) + packer.flush()
    header = struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", data)
                     + png_chunk(b"IEND", b""))
    return path


BOMB_REFUSED = ("The chosen picture is too large: it is 20000 x 20000 pixels; pictures up to 50 "
                "megapixels and 32767 pixels a side can be used.")

PICTURE_CASES = [
    # before: stored, and every start then blocked the page's thread for seconds
    # while it decoded 1.6 GB
    ("bomb", "bomb.png", BOMB_REFUSED),
    # before: the stored picture was deleted first, then the FIFO hung the UI thread for good
    ("fifo", "fifo.png", "The chosen file cannot be used as a picture: it is not a regular file."),
    # before: the stored picture was deleted, then /dev/zero was copied until the disk was full
    ("dev-zero-link", "zero.png",
     "The chosen file cannot be used as a picture: it is not a regular file."),
    # before: copied on the UI thread whatever its size
    ("oversized", "huge.png", "The chosen picture is too large: pictures up to 64 MiB can be used."),
]


def test_a_hostile_picture_is_refused_and_the_stored_one_stays(launch_program, home, tmp_path,
                                                               bomb_png):
    home.data_dir.mkdir(parents=True)
    stored = home.data_dir / "custom-background.png"
    stored.write_bytes(PNG)
    pictures = tmp_path / "Pictures"
    pictures.mkdir()
    program = launch_program()
    program.window()
    for kind, name, error in PICTURE_CASES:
        path = pictures / name
        if kind == "oversized":
            with open(path, "wb") as f:
                f.write(PNG)
                f.truncate(65 * 1024 * 1024)
        elif kind == "bomb":
            path.write_bytes(bomb_png.read_bytes())
        else:
            plant(kind, path)
        outcome = choose_through_the_dialog(program, path)
        assert outcome == {"error": error}, (kind, outcome)
        assert sorted(p.name for p in home.data_dir.glob("custom-background.*")) == [
            "custom-background.png"
        ], kind
        assert stored.read_bytes() == PNG, kind
        round_trip(program)

    # A large real picture (60 MB) is copied off the UI thread and served in
    # pieces; the old copy goes only once the new one is whole.
    big = pictures / "big.jpg"
    with open(big, "wb") as f:
        # A frame header of 4000 x 3000 first, so the random rest is never
        # read as one.
        f.write(b"\xff\xd8\xff\xc0\x00\x11\x08" + struct.pack(">HH", 3000, 4000)
                + b"\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01" + os.urandom(1 << 20))
        f.truncate(60 * 1024 * 1024)
    outcome = choose_through_the_dialog(program, big)
    assert outcome["ok"]["name"] == "big.jpg", outcome
    assert sorted(p.name for p in home.data_dir.glob("custom-background.*")) == [
        "custom-background.jpg"
    ]
    assert (home.data_dir / "custom-background.jpg").stat().st_size == big.stat().st_size
    served = program.call(
        "const r = await fetch(window.__tockwellBridge.convertFileSrc(arguments[0]));"
        "const b = await r.arrayBuffer();"
        "return [r.status, r.headers.get('Content-Type'), b.byteLength];",
        str(home.data_dir / "custom-background.jpg"),
    )
    assert served == [200, "image/jpeg", 60 * 1024 * 1024], served
    program.quit()


def web_process_rss(pid):
    """The largest resident size of the program's web processes, in bytes."""
    from test_web_process import web_processes

    sizes = [0]
    for child in web_processes(pid):
        for line in Path(f"/proc/{child}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                sizes.append(int(line.split()[1]) * 1024)
    return max(sizes)


# The page with a picture shown holds far less; the bomb decoded held 1.75 GB.
WEB_PROCESS_LIMIT = 600 * 1024 * 1024


def test_a_bomb_placed_by_hand_is_not_served_and_the_clock_keeps_ticking(
        launch_program, home, bomb_png):
    # before: every start blocked the page's thread for seconds and the web
    # process held 1.75 GB
    home.data_dir.mkdir(parents=True)
    stored = home.data_dir / "custom-background.png"
    stored.write_bytes(bomb_png.read_bytes())
    program = launch_program()
    program.window()
    # The record shows the stored picture, as after choosing it with an
    # older version; written after the page's own save as it leaves.
    program.driver.execute_script(
        "const record = JSON.stringify({theme: 'custom',"
        " customBackgroundImage: window.__tockwellBridge.convertFileSrc(arguments[0]),"
        " customBackgroundImageName: 'bomb.png'});"
        "window.addEventListener('pagehide', () => localStorage.setItem('tockwell-settings', record));"
        "location.reload();", str(stored))
    wait_until(lambda: program.driver.execute_script(
        "return document.body.classList.contains('has-custom-background');"), 20,
        message="the custom theme with the stored picture")
    served = program.call(
        "const r = await fetch(window.__tockwellBridge.convertFileSrc(arguments[0]));"
        "return r.status;", str(stored))
    assert served == 403
    # Watched for ten seconds, the clock changes every second.
    shown, changes, last = None, [], time.monotonic()
    while time.monotonic() - last < 10 and len(changes) < 10:
        text = program.driver.execute_script(
            "return document.getElementById('clock').getAttribute('aria-label') + "
            "document.getElementById('clock').textContent;")
        if text != shown:
            shown = text
            changes.append(time.monotonic())
        time.sleep(0.2)
    gaps = [b - a for a, b in zip(changes, changes[1:])]
    assert len(changes) >= 8 and max(gaps) < 4, gaps
    assert web_process_rss(program.pid) < WEB_PROCESS_LIMIT
    shots = Path(__file__).resolve().parents[2] / "build" / "screenshots"
    shots.mkdir(parents=True, exist_ok=True)
    program.screenshot().save(shots / "bomb-placed-by-hand-clock-ticking.png")
    assert stored.read_bytes() == bomb_png.read_bytes()


# ------------------------------------------------------------------ signals

@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP],
                         ids=["SIGTERM", "SIGINT", "SIGHUP"])
def test_a_signal_ends_the_program_and_saves_the_window(launch_release, home, sig):
    # before: caught but never acted on while a read blocked; only SIGKILL ended it
    launched = launch_release()
    launched.window()
    time.sleep(1)
    launched.process.send_signal(sig)
    assert launched.process.wait(timeout=EXIT_TIMEOUT) == 0
    assert (home.data_dir / "window-state.json").exists()


# Stops one thread of a process (its tracee) and holds it until the process
# ends; a process of its own, so the test stays the program's only parent.
STOP_ONE_THREAD = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
tid = int(sys.argv[1])
if libc.ptrace(0x4206, tid, None, None) != 0 or libc.ptrace(0x4207, tid, None, None) != 0:
    print("ptrace failed:", os.strerror(ctypes.get_errno()), flush=True)
    sys.exit(1)
os.waitpid(tid, 0x40000000)  # __WALL: the interrupt's stop
print("stopped", flush=True)
while True:  # keep it stopped; collect its end so the parent is told
    _, status = os.waitpid(tid, 0x40000000)
    if os.WIFEXITED(status) or os.WIFSIGNALED(status):
        break
"""


def test_sigterm_ends_the_program_while_its_ui_thread_is_stuck(launch_release, home):
    """The UI thread is held stopped (as if blocked in a read that never
    returns); the signal still ends the program, and the window geometry that a
    burst of moves left pending is written on the way out."""
    home.data_dir.mkdir(parents=True)
    (home.data_dir / "window-state.json").write_text(
        json.dumps({"width": 900, "height": 600, "x": 60, "y": 40, "isMaximized": False}, indent=2)
    )
    launched = launch_release()
    window = launched.window()
    display = launched.display
    time.sleep(2)  # start-up's own saves are done, the save interval is over
    display.run("xdotool", "windowmove", str(window), "200", "150", check=False)
    time.sleep(0.25)
    display.run("xdotool", "windowmove", str(window), "320", "260", check=False)
    time.sleep(0.25)  # the second move is handled, and pending
    before = (home.data_dir / "window-state.json").read_text()

    holder = subprocess.Popen([sys.executable, "-c", STOP_ONE_THREAD, str(launched.pid)],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "stopped"
        start = time.monotonic()
        launched.process.send_signal(signal.SIGTERM)
        status = launched.process.wait(timeout=30)
        took = time.monotonic() - start
    finally:
        if holder.poll() is None:
            holder.kill()
        holder.wait()
    print(f"ended {took:.1f} s after SIGTERM with status {status}")
    assert status == 128 + signal.SIGTERM
    after = json.loads((home.data_dir / "window-state.json").read_text())
    assert after != json.loads(before), "the pending geometry was not written"
    assert after["isMaximized"] is False


# ------------------------------------------------------------------ local storage

def test_a_damaged_local_storage_is_moved_aside_and_settings_persist_again(launch_program, home):
    # before: the page started with the defaults and nothing it stored survived
    # a restart, for as long as the damaged database stayed
    from helpers_page import js, page_ready, stored_settings, stored_under

    storage = home.data_dir / "webview" / "localstorage"
    storage.mkdir(parents=True)
    damaged = b"not a database, whatever it was " * 200
    (storage / "tockwell_localhost_0.localstorage").write_bytes(damaged)
    program = launch_program()
    program.window()
    page_ready(program)
    assert js(program, "return localStorage.getItem('tockwell-settings');") is None
    js(program, "document.getElementById('seconds-toggle').click();")
    text = js(program, "return localStorage.getItem('tockwell-settings');")
    wait_until(lambda: stored_under(home.data_dir / "webview", text), 30,
               message="the settings record on disk")
    program.restart()
    program.window()
    page_ready(program)
    assert stored_settings(program)["showSeconds"] is False
    [aside] = storage.glob("tockwell_localhost_0.localstorage.damaged-*")
    assert aside.read_bytes() == damaged
    said = [line for runs in sorted(program.logs.glob("webdriver-*.log"))
            for line in runs.read_text(errors="replace").splitlines() if "could not be read" in line]
    assert len(said) == 1 and str(aside) in said[0], said
