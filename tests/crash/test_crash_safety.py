"""Crash safety of the files the shell writes.

Whenever the process dies, preferences.json and window-state.json hold either
their previous or their new content in the exact written form, never a torn or
empty file, at most one temporary file is left beside them, and the next start
uses what they hold.

Two layers:
- the real stores in a small harness (save_loop) that rewrites both files in a
  tight loop, killed several hundred times at random moments;
- the release program under Xvfb + openbox, its window moved and resized in a
  loop (every move rewrites window-state.json), killed about thirty times.

TOCKWELL_CRASH_KILLS and TOCKWELL_CRASH_PROGRAM_KILLS change the kill counts.
"""

import itertools
import json
import os
import random
import signal
import subprocess
import threading
import time

import pytest

from conftest import e2e

APP_ID = "dev.quarn.tockwell"
PREFERENCES = "preferences.json"
WINDOW_STATE = "window-state.json"
PREFERENCE_KEYS = ("minimizeToTray", "startAtLogin", "openFullscreen")
MIN_SIZE = (760, 520)
DEFAULT_WINDOW_STATE = (1440, 900, None, None, True)

HARNESS_KILLS = int(os.environ.get("TOCKWELL_CRASH_KILLS", "300"))
PROGRAM_KILLS = int(os.environ.get("TOCKWELL_CRASH_PROGRAM_KILLS", "30"))

rng = random.Random()


# ---------------------------------------------------------------- the file forms


class Invalid(Exception):
    pass


def _strict_object(data):
    """The top-level JSON object of a file, read as strictly as the shell reads it."""
    if data.startswith(b"\xef\xbb\xbf"):
        raise Invalid("byte-order mark")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise Invalid(f"not UTF-8: {error}") from None

    def refuse(name):
        raise Invalid(f"not JSON: {name}")

    try:
        # Only space, tab, LF and CR may surround the value, as in the shell.
        value = json.loads(text, parse_constant=refuse)
    except json.JSONDecodeError as error:
        raise Invalid(f"malformed: {error}") from None
    if not isinstance(value, dict):
        raise Invalid("not an object")
    return value


def _is_int(value, low, high):
    return type(value) is int and low <= value <= high


def read_preferences(data):
    """The three preferences, in member order; Invalid unless all three are booleans."""
    doc = _strict_object(data)
    if not all(type(doc.get(key)) is bool for key in PREFERENCE_KEYS):
        raise Invalid("a preference is missing or not a boolean")
    return tuple(doc[key] for key in PREFERENCE_KEYS)


def read_window_state(data):
    """(width, height, x, y, isMaximized); Invalid for anything the shell refuses."""
    doc = _strict_object(data)
    if not (_is_int(doc.get("width"), 0, 2**32 - 1) and _is_int(doc.get("height"), 0, 2**32 - 1)):
        raise Invalid("width or height missing or not an unsigned 32-bit integer")
    if type(doc.get("isMaximized")) is not bool:
        raise Invalid("isMaximized missing or not a boolean")
    position = []
    for key in ("x", "y"):
        value = doc.get(key)
        if value is not None and not _is_int(value, -(2**31), 2**31 - 1):
            raise Invalid(f"{key} is not a signed 32-bit integer")
        position.append(value)
    return (doc["width"], doc["height"], position[0], position[1], doc["isMaximized"])


def _word(value):
    return "true" if value else "false"


def format_preferences(prefs):
    members = ",\n".join(f'  "{key}": {_word(value)}' for key, value in zip(PREFERENCE_KEYS, prefs))
    return ("{\n" + members + "\n}").encode()


def format_window_state(state):
    width, height, x, y, maximized = state
    number = lambda v: "null" if v is None else str(v)  # noqa: E731
    return (
        f'{{\n  "width": {width},\n  "height": {height},\n  "x": {number(x)},\n'
        f'  "y": {number(y)},\n  "isMaximized": {_word(maximized)}\n}}'
    ).encode()


def check_file(data_dir, name, written, reader, where):
    """The file's bytes: present, valid and one of `written` (bytes the writer produces)."""
    path = data_dir / name
    assert path.exists(), f"{where}: {name} vanished"
    data = path.read_bytes()
    assert data, f"{where}: {name} is empty"
    try:
        reader(data)
    except Invalid as error:
        pytest.fail(f"{where}: {name} is not valid ({error}): {data!r}")
    assert data in written, f"{where}: {name} holds content the writer never wrote: {data!r}"
    return data


def check_no_stray_files(data_dir, names, allowed=(), where=""):
    """Besides the files themselves, at most one leftover (a temporary file of an
    interrupted write) per file, named after it; nothing else but `allowed`."""
    leftovers = sorted(p.name for p in data_dir.iterdir() if p.name not in {*names, *allowed})
    for name in names:
        mine = [leftover for leftover in leftovers if name in leftover]
        assert len(mine) <= 1, f"{where}: leftovers of {name} accumulate: {mine}"
    unknown = [leftover for leftover in leftovers if not any(name in leftover for name in names)]
    assert not unknown, f"{where}: unexpected files in the data folder: {unknown}"


# ---------------------------------------------------------------- layer 1: the stores


# What save_loop writes: every preferences record (a Gray code walks all eight)
# and the window geometries it cycles through, each also maximised (a maximised
# save keeps the geometry before it).
LOOP_GEOMETRIES = ((800, 600, 10, 20), (1234, 777, -300, 45), (760, 520, 0, 0))  # 500x400 floored
LOOP_PREFERENCES = {
    format_preferences(bits) for bits in itertools.product((False, True), repeat=3)
}
LOOP_WINDOW_STATES = {
    format_window_state((*geometry, maximized))
    for geometry in LOOP_GEOMETRIES
    for maximized in (False, True)
}


def expected_start_line(prefs, state):
    """What save_loop prints after set-up with these records in the files."""
    answer = json.dumps(dict(zip(PREFERENCE_KEYS, prefs)), separators=(",", ":"))
    width, height, x, y, maximized = state
    requests = [f"window.set_size({max(width, MIN_SIZE[0])}x{max(height, MIN_SIZE[1])})"]
    if x is not None and y is not None:
        requests.append(f"window.set_position({x},{y})")
    if prefs[2]:
        requests.append("window.set_fullscreen(true)")
    elif maximized:
        requests.append("window.maximize")
    requests += ["window.show", "window.focus"]
    return " ".join(["started", answer, *requests])


def test_store_files_are_never_torn_by_a_kill(save_loop, tmp_path):
    roaming = tmp_path / "roaming"
    data_dir = roaming / APP_ID
    files = {PREFERENCES: None, WINDOW_STATE: None}  # last content seen, None before the first
    changes = 0  # kills after which a file had changed

    for kill in range(HARNESS_KILLS):
        prefs = read_preferences(files[PREFERENCES]) if files[PREFERENCES] else (False,) * 3
        state = read_window_state(files[WINDOW_STATE]) if files[WINDOW_STATE] else DEFAULT_WINDOW_STATE
        process = subprocess.Popen(
            [str(save_loop), str(roaming)], stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        started = process.stdout.readline().decode().rstrip("\n")
        # The kill comes at a random moment after the first round of writes.
        looping = process.stdout.readline()
        delay = rng.uniform(0, 0.030)
        time.sleep(delay)
        process.send_signal(signal.SIGKILL)
        _, stderr = process.communicate()
        where = f"kill {kill + 1} of {HARNESS_KILLS}, {delay * 1000:.1f} ms into the loop"
        assert looping == b"looping\n" and process.returncode == -signal.SIGKILL, (
            f"{where}: save_loop ended by itself ({process.returncode}): {stderr.decode()}"
        )
        assert started == expected_start_line(prefs, state), (
            f"{where}: the start did not use the files left by the previous kill"
        )

        before = dict(files)
        for name, written, reader in (
            (PREFERENCES, LOOP_PREFERENCES, read_preferences),
            (WINDOW_STATE, LOOP_WINDOW_STATES, read_window_state),
        ):
            files[name] = check_file(data_dir, name, written, reader, where)
        changes += files != before
        check_no_stray_files(data_dir, files, where=where)

    print(f"{HARNESS_KILLS} kills: {changes} changed a file")


# ---------------------------------------------------------------- layer 2: the program


# Sizes and places the mover asks for: all above the minimum size and on screen.
MOVER_SIZES = ((900, 600), (1000, 700), (800, 560), (1100, 650))
MOVER_PLACES = ((60, 40), (200, 120), (10, 10), (300, 50))
START_STATE = (900, 600, 60, 40, False)
START_PREFERENCES = (False, False, False)


class Mover(threading.Thread):
    """Moves and resizes a window through the X server until stopped."""

    def __init__(self, display, window):
        super().__init__(daemon=True)
        self.display = display
        self.window = str(window)
        self.stopping = threading.Event()

    def run(self):
        for step in itertools.count():
            if self.stopping.is_set():
                return
            if step % 2:
                command = ("xdotool", "windowsize", self.window, *map(str, MOVER_SIZES[step // 2 % 4]))
            else:
                command = ("xdotool", "windowmove", self.window, *map(str, MOVER_PLACES[step // 2 % 4]))
            self.display.run(*command, check=False)

    def stop(self):
        self.stopping.set()
        self.join(timeout=30)


def test_program_files_survive_kills_and_the_program_starts_with_them(
    launch_release, display, home
):
    data_dir = home.data_dir
    data_dir.mkdir(parents=True)
    (data_dir / PREFERENCES).write_bytes(format_preferences(START_PREFERENCES))
    (data_dir / WINDOW_STATE).write_bytes(format_window_state(START_STATE))
    # Every geometry the window can have had, in the written form.
    written = {
        format_window_state((*size, *place, False))
        for size in {START_STATE[:2], *MOVER_SIZES}
        for place in {START_STATE[2:4], *MOVER_PLACES}
    }
    window_state = (data_dir / WINDOW_STATE).read_bytes()
    changes = 0

    for kill in range(PROGRAM_KILLS):
        width, height, *_ = read_window_state(window_state)
        launched = launch_release(home=home)
        window = launched.window()
        where = f"run {kill + 1} of {PROGRAM_KILLS}"
        # The restarted window has the size the file holds.
        try:
            e2e.wait_until(
                lambda: display.geometry(window)[2:] == (width, height), 10, message="the size"
            )
        except TimeoutError:
            pytest.fail(
                f"{where}: started at {display.geometry(window)[2:]}, "
                f"the file holds {(width, height)}: {window_state!r}"
            )

        mover = Mover(display, window)
        mover.start()
        time.sleep(rng.uniform(0.05, 1.5))
        launched.process.send_signal(signal.SIGKILL)
        launched.process.wait(timeout=30)
        mover.stop()

        before = window_state
        window_state = check_file(data_dir, WINDOW_STATE, written, read_window_state, where)
        changes += window_state != before
        check_file(
            data_dir, PREFERENCES, {format_preferences(START_PREFERENCES)}, read_preferences, where
        )
        check_no_stray_files(data_dir, (PREFERENCES, WINDOW_STATE), allowed=("webview",), where=where)

    print(f"{PROGRAM_KILLS} kills of the program: {changes} changed {WINDOW_STATE}")
