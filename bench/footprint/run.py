#!/usr/bin/python3
"""Footprint of the whole program against WebKit's own MiniBrowser.

    /usr/bin/python3 bench/footprint/run.py [--rounds 4] [--seconds 15]
        [--warm-up 10] [--hidden-seconds 15] [--json build/bench/footprint.json]

Starts the release program (default settings, fresh HOME/XDG_* folders for
every launch), MiniBrowser showing bench/page/reference.html and MiniBrowser
showing an empty page (bench/footprint/empty.html: the engine's floor, what
any page costs before it draws anything), each under one Xvfb (1440x900x24) +
openbox inside one session bus, in alternating rounds so all see the same
machine load. MiniBrowser renders the way the program does: without a GPU
render node the program turns accelerated compositing off, so MiniBrowser
gets WEBKIT_DISABLE_COMPOSITING_MODE=1 (--reference-env adds to that,
--reference-env WEBKIT_DISABLE_COMPOSITING_MODE= takes it away). Per launch:

  first frame   time from exec to the first screen grab (every 20 ms) that
                shows clock digits: bright pixels in the clock band, where
                the window background (#080909) and the cards are dark
  CPU           run time of the whole process tree (UI process and its
                WebKit web/network children) from each thread's schedstat, in
                nanoseconds, as % of one core, over the steady-state window
                after a warm-up
  memory        PSS, RSS and USS (private pages) of the whole tree from
                smaps_rollup, sampled about once a second over the same
                window, median; PSS also depends on what else on the machine
                maps the same libraries, USS does not
  wake-ups      context switches (voluntary + involuntary) of every thread
                of the tree per second over the same window: how often the
                program is woken up, whether or not it then burns CPU
  iconified CPU the same CPU figure with the window iconified by the window
                manager (xdotool windowminimize), after a settle time
  hidden CPU    a third launch of the program with "minimise to tray" on and
                a stand-in tray host on the bus: minimising makes the program
                hide its own window; CPU and memory while it is hidden

The empty page has no digits to wait for: its "first frame" is not measured
and its window starts once the window is mapped.

Prints a table of medians over rounds (with each figure's range over rounds)
and program/MiniBrowser ratios, and writes everything (per-round figures
too) as JSON. Takes about 6.5 minutes per round with the defaults (a priming
launch of each side first), so about 27 minutes for 4 rounds. For experiments,
--program-env/--reference-env add environment variables, --compare-with
puts another build of the program in MiniBrowser's place and --before adds
an earlier build of the program to every round.
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'
REFERENCE_PAGE = os.path.join(ROOT, 'bench', 'page', 'reference.html')
EMPTY_PAGE = os.path.join(ROOT, 'bench', 'footprint', 'empty.html')
SCREEN = (1440, 900)
BACKGROUND = '#080909'
# Where both clocks put their digits once their windows fill the screen: the
# program at its default size, MiniBrowser maximised below its toolbar.
CLOCK_BAND = (300, 380, 840, 160)  # x, y, width, height
BRIGHT = 200        # a digit pixel: red channel at least this (digits are #f3f4ee)
BRIGHT_PIXELS = 300  # this many of them: digits are on screen
POLL_S = 0.02
CLK_TCK = os.sysconf('SC_CLK_TCK')
SESSION_FLAG = 'TKW_FOOTPRINT_IN_SESSION'
STDOUT_FD = 'TKW_FOOTPRINT_STDOUT_FD'

# Openbox's defaults plus one rule: MiniBrowser opens maximised, so both web
# views fill the same screen (the program's default window already does).
OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <applications>
    <application class="MiniBrowser"><maximized>yes</maximized></application>
  </applications>
</openbox_config>
"""


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---- X screen grabs (libX11 through ctypes: no extra packages) ------------

class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int),
                ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int),
                ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]


class Screen:
    ZPIXMAP = 2

    def __init__(self, display):
        x = ctypes.cdll.LoadLibrary(ctypes.util.find_library('X11'))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
        x.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x = x
        self.display = x.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f'cannot open display {display}')
        self.root = x.XDefaultRootWindow(self.display)
        # A root without a background keeps the pixels of windows that are
        # gone; a later launch would "see" the previous clock.
        x.XSetWindowBackground(self.display, self.root, 0)
        self.clear()
        self.table = bytes(1 if value >= BRIGHT else 0 for value in range(256))

    def clear(self):
        self.x.XClearWindow(self.display, self.root)
        self.x.XSync(self.display, 0)

    def grab(self, band):
        left, top, width, height = band
        image = self.x.XGetImage(self.display, self.root, left, top, width, height,
                                 0xFFFFFFFF, self.ZPIXMAP)
        if not image:
            return None, 0
        try:
            img = image.contents
            return ctypes.string_at(img.data, img.bytes_per_line * img.height), img.bytes_per_line
        finally:
            # XDestroyImage is a macro; the image is two allocations.
            self.x.XFree(image.contents.data)
            self.x.XFree(image)

    def save(self, path):
        """The whole screen as a binary PPM, for checking what was detected."""
        width, height = SCREEN
        data, stride = self.grab((0, 0, width, height))
        if data is None:
            return
        with open(path, 'wb') as f:
            f.write(b'P6 %d %d 255\n' % (width, height))
            for row in range(height):
                line = data[row * stride:row * stride + width * 4]
                rgb = bytearray(width * 3)
                rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
                f.write(rgb)

    def bright_pixels(self, band=CLOCK_BAND):
        data, _ = self.grab(band)
        if data is None:
            return 0
        # 32 bits per pixel, BGRX: the red channel is byte 2 of each pixel.
        return data[2::4].translate(self.table).count(1)


# ---- /proc -----------------------------------------------------------------

def proc_table():
    table = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat', 'rb') as f:
                text = f.read().decode('utf-8', 'replace')
        except OSError:
            continue
        name = text[text.index('(') + 1:text.rindex(')')]
        fields = text[text.rindex(')') + 2:].split(' ')
        # After the name: state(0) ppid(1) ... utime(11) stime(12).
        table[int(entry)] = (int(fields[1]), int(fields[11]) + int(fields[12]), name)
    return table


def tree(root_pid, table=None):
    table = table if table is not None else proc_table()
    pids, queue = [], [root_pid]
    while queue:
        pid = queue.pop()
        if pid not in table:
            continue
        pids.append(pid)
        queue.extend(child for child, (ppid, _, _) in table.items() if ppid == pid)
    return pids, table


def per_thread(pid, file, read):
    """`read` applied to /proc/<pid>/task/<tid>/<file> of every thread: {tid: value}.
    Threads that end while being read are left out."""
    values = {}
    try:
        tids = os.listdir(f'/proc/{pid}/task')
    except OSError:
        return values
    for tid in tids:
        try:
            with open(f'/proc/{pid}/task/{tid}/{file}') as f:
                values[int(tid)] = read(f)
        except (OSError, IndexError, ValueError):
            continue
    return values


def thread_run_times(pid):
    """Run time of each thread of a process in nanoseconds (schedstat): {tid: ns}."""
    return per_thread(pid, 'schedstat', lambda f: int(f.read().split()[0]))


def tree_cpu(root_pid):
    """A CPU snapshot of the tree: pid -> (kind, ticks of the process, {tid: ns})."""
    pids, table = tree(root_pid)
    return {pid: ('UI' if pid == root_pid else table[pid][2], table[pid][1],
                  thread_run_times(pid)) for pid in pids}


def cpu_spent(before, after):
    """CPU seconds each process spent between two snapshots: pid -> (kind, seconds).
    Threads' run times are in nanoseconds, so a hidden program's few
    milliseconds a second are not lost in 10 ms ticks. A thread that ended in
    between takes its run time with it; when the process's ticks (which keep
    it) then show more than the live threads do, the ticks count."""
    spent = {}
    for pid, (kind, ticks, threads) in after.items():
        _, ticks_before, threads_before = before.get(pid, (kind, 0, {}))
        precise = sum(ns - threads_before.get(tid, 0) for tid, ns in threads.items()) / 1e9
        coarse = (ticks - ticks_before) / CLK_TCK
        ended = any(tid not in threads for tid in threads_before)
        spent[pid] = (kind, coarse if ended and coarse > precise + 2 / CLK_TCK else precise)
    return spent


def thread_switches(pid):
    """Context switches of each thread of a process: {tid: count}."""
    def count(f):
        return sum(int(line.split()[1]) for line in f
                   if line.startswith(('voluntary_ctxt_switches:', 'nonvoluntary_ctxt_switches:')))
    return per_thread(pid, 'status', count)


def tree_switches(root_pid):
    """Context switches of every thread of the tree: {tid: count}. A thread
    that ends during a window takes its count with it, so a window's figure
    is a lower bound when threads come and go."""
    pids, _ = tree(root_pid)
    counts = {}
    for pid in pids:
        counts.update(thread_switches(pid))
    return counts


def rollup(pid):
    values = {}
    try:
        with open(f'/proc/{pid}/smaps_rollup') as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0] in ('Rss:', 'Pss:'):
                    values[parts[0][:-1].lower()] = int(parts[1])
                elif len(parts) >= 2 and parts[0] in ('Private_Clean:', 'Private_Dirty:'):
                    values['uss'] = values.get('uss', 0) + int(parts[1])
    except OSError:
        return None
    return values


def tree_memory(root_pid):
    """PSS, RSS and USS (KiB) of the tree, and PSS per process kind."""
    pids, table = tree(root_pid)
    total = {'pss': 0, 'rss': 0, 'uss': 0}
    by_kind = {}
    for pid in pids:
        values = rollup(pid)
        if values is None:
            continue
        kind = table[pid][2]
        if pid == root_pid:
            kind = 'UI'
        for key in total:
            total[key] += values.get(key, 0)
            by_kind.setdefault(kind, {'pss': 0, 'rss': 0, 'uss': 0})[key] += values.get(key, 0)
    return total, by_kind, len(pids)


# ---- one launch --------------------------------------------------------------

def fresh_home(base):
    home = tempfile.mkdtemp(prefix='home-', dir=base)
    env = dict(os.environ)
    env.update({
        'HOME': home,
        'XDG_CONFIG_HOME': os.path.join(home, '.config'),
        'XDG_DATA_HOME': os.path.join(home, '.local', 'share'),
        'XDG_CACHE_HOME': os.path.join(home, '.cache'),
        'XDG_STATE_HOME': os.path.join(home, '.local', 'state'),
    })
    runtime = os.path.join(home, 'runtime')
    os.makedirs(runtime, mode=0o700)
    env['XDG_RUNTIME_DIR'] = runtime
    return env


def window_of(pid, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(pid)],
                             capture_output=True, text=True).stdout.split()
        if out:
            return out[-1]
        time.sleep(0.1)
    return None


def stop(process):
    pids, _ = tree(process.pid)
    try:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    # WebKit's helpers end with their UI process; make sure of it.
    deadline = time.monotonic() + 5
    for pid in pids[1:]:
        while os.path.exists(f'/proc/{pid}') and time.monotonic() < deadline:
            time.sleep(0.05)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def measure_window(pid, seconds, sample_s, with_memory):
    switches_before = tree_switches(pid)
    cpu_before = tree_cpu(pid)
    started = time.monotonic()
    samples = []
    while True:
        now = time.monotonic()
        if now - started >= seconds:
            break
        if with_memory:
            samples.append(tree_memory(pid))
        time.sleep(min(sample_s, max(0.0, seconds - (time.monotonic() - started))))
    cpu_after = tree_cpu(pid)
    switches_after = tree_switches(pid)
    elapsed = time.monotonic() - started
    by_kind = {}
    spent = cpu_spent(cpu_before, cpu_after)
    for kind, seconds in spent.values():
        by_kind[kind] = by_kind.get(kind, 0) + seconds / elapsed * 100
    result = {'cpu_percent': sum(seconds for _, seconds in spent.values()) / elapsed * 100,
              'cpu_percent_by_process': dict(sorted(by_kind.items())),
              'switches_per_second': sum(count - switches_before.get(tid, 0)
                                         for tid, count in switches_after.items()) / elapsed,
              'processes': sorted({kind for kind, _, _ in cpu_before.values()}
                                  | {kind for kind, _, _ in cpu_after.values()})}
    if with_memory and samples:
        result['pss_kib'] = statistics.median(s[0]['pss'] for s in samples)
        result['rss_kib'] = statistics.median(s[0]['rss'] for s in samples)
        result['uss_kib'] = statistics.median(s[0]['uss'] for s in samples)
        result['process_count'] = statistics.median(s[2] for s in samples)
        kinds = {}
        for _, by_kind, _ in samples:
            for kind, values in by_kind.items():
                kinds.setdefault(kind, []).append(values['pss'])
        result['pss_kib_by_process'] = {k: statistics.median(v) for k, v in sorted(kinds.items())}
    return result


PREFERENCES_TO_TRAY = ('{\n  "minimizeToTray": true,\n  "startAtLogin": false,\n'
                       '  "openFullscreen": false\n}')


def launch(side, args, screen, base, measure=True, tag=''):
    env = fresh_home(base)
    env.update(side['env'])
    if side.get('to_tray'):
        data = os.path.join(env['XDG_DATA_HOME'], 'dev.quarn.tockwell')
        os.makedirs(data)
        with open(os.path.join(data, 'preferences.json'), 'w') as f:
            f.write(PREFERENCES_TO_TRAY)
    screen.clear()
    started = time.perf_counter()
    process = subprocess.Popen(side['argv'], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    result = {}
    try:
        if side.get('no_digits'):
            # Nothing to detect on an empty page: it starts once it is mapped.
            if window_of(process.pid, timeout=args.first_frame_timeout) is None:
                raise RuntimeError(f'{side["name"]}: no window after {args.first_frame_timeout} s')
            return finish_launch(side, args, screen, process, result, measure, tag)
        first = None
        while time.perf_counter() - started < args.first_frame_timeout:
            if screen.bright_pixels() >= BRIGHT_PIXELS:
                first = time.perf_counter() - started
                break
            if process.poll() is not None:
                raise RuntimeError(f'{side["name"]} exited with {process.returncode}')
            time.sleep(POLL_S)
        if first is None:
            raise RuntimeError(f'{side["name"]}: no clock digits on screen after '
                               f'{args.first_frame_timeout} s')
        result['first_frame_ms'] = first * 1000
        if args.screenshots:
            screen.save(os.path.join(args.screenshots, f'{tag}{side["name"]}-first.ppm'))
        return finish_launch(side, args, screen, process, result, measure, tag)
    finally:
        stop(process)
        shutil.rmtree(env['HOME'], ignore_errors=True)


def finish_launch(side, args, screen, process, result, measure, tag):
    """The steady-state part of a launch, from its first frame on."""
    if not measure:
        return result
    time.sleep(args.warm_up)
    if args.screenshots:
        screen.save(os.path.join(args.screenshots, f'{tag}{side["name"]}-steady.ppm'))
    if side.get('to_tray'):
        window = window_of(process.pid)
        if window is None:
            raise RuntimeError(f'{side["name"]}: no window found to minimise')
        subprocess.run(['xdotool', 'windowminimize', window], check=True, timeout=10)
        time.sleep(args.settle)
        if window_of(process.pid, timeout=0.5) is not None:
            raise RuntimeError(f'{side["name"]}: the window did not hide itself')
        result['hidden'] = measure_window(process.pid, args.hidden_seconds,
                                          args.sample_interval, True)
        return result
    result['visible'] = measure_window(process.pid, args.seconds, args.sample_interval, True)
    if args.hidden_seconds > 0:
        # Another workspace: the window stays mapped for the application but
        # the window manager unmaps it.
        subprocess.run(['wmctrl', '-s', '1'], check=True, timeout=10)
        time.sleep(args.settle)
        result['other_workspace'] = measure_window(process.pid, args.hidden_seconds,
                                                   args.sample_interval, False)
        subprocess.run(['wmctrl', '-s', '0'], check=True, timeout=10)
        time.sleep(args.settle)
        window = window_of(process.pid)
        if window is None:
            raise RuntimeError(f'{side["name"]}: no window found to minimise')
        subprocess.run(['xdotool', 'windowminimize', '--sync', window], check=True,
                       timeout=10)
        time.sleep(args.settle)
        result['iconified'] = measure_window(process.pid, args.hidden_seconds,
                                             args.sample_interval, False)
    return result


# ---- the run ---------------------------------------------------------------

def reference_rendering_env():
    """What makes MiniBrowser render the way the program does. Without a
    usable GPU render node the program sets WebKit's hardware acceleration
    policy to "never" (web_view.cpp); MiniBrowser has no option for that
    setting, and the environment variable has the same effect."""
    try:
        nodes = [name for name in os.listdir('/dev/dri') if name.startswith('renderD')]
    except OSError:
        nodes = []
    if any(os.access(os.path.join('/dev/dri', name), os.R_OK | os.W_OK) for name in nodes):
        return {}
    return {'WEBKIT_DISABLE_COMPOSITING_MODE': '1'}


def find_program():
    base = os.path.join(ROOT, 'build', 'release')
    for folder, _, files in os.walk(base):
        if 'tockwell' in files and os.access(os.path.join(folder, 'tockwell'), os.X_OK):
            return os.path.join(folder, 'tockwell')
    return None


def free_display():
    for number in range(417, 700):
        if not os.path.exists(f'/tmp/.X{number}-lock') and \
                not os.path.exists(f'/tmp/.X11-unix/X{number}'):
            return number
    raise RuntimeError('no free X display number')


def start_x(base):
    for _ in range(5):
        number = free_display()
        xvfb = subprocess.Popen(['Xvfb', f':{number}', '-screen', '0', f'{SCREEN[0]}x{SCREEN[1]}x24',
                                 '-nolisten', 'tcp'], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and xvfb.poll() is None:
            if os.path.exists(f'/tmp/.X11-unix/X{number}'):
                break
            time.sleep(0.05)
        if xvfb.poll() is None and os.path.exists(f'/tmp/.X11-unix/X{number}'):
            break
        xvfb.kill()
        xvfb.wait()
    else:
        raise RuntimeError('Xvfb did not start')
    display = f':{number}'
    os.environ['DISPLAY'] = display
    rc = os.path.join(base, 'openbox-rc.xml')
    with open(rc, 'w') as f:
        f.write(OPENBOX_RC)
    openbox = subprocess.Popen(['openbox', '--config-file', rc], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    time.sleep(1.0)
    return xvfb, openbox, display


def stop_x(*processes):
    """Ends the window manager and the X server (those of them that started)."""
    for process in processes:
        if process is not None and process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def tray_host():
    """A stand-in StatusNotifierWatcher with a host, on this session bus."""
    sys.path.insert(0, os.path.join(ROOT, 'tests', 'tray'))
    from fake_watcher import FakeWatcher  # needs python3-gi
    return FakeWatcher()


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


METRICS = {
    # key: (path in a round's result, scale)
    'first_frame_ms': (['first_frame_ms'], 1),
    'cpu_percent': (['visible', 'cpu_percent'], 1),
    'switches_per_second': (['visible', 'switches_per_second'], 1),
    'pss_mib': (['visible', 'pss_kib'], 1 / 1024),
    'rss_mib': (['visible', 'rss_kib'], 1 / 1024),
    'uss_mib': (['visible', 'uss_kib'], 1 / 1024),
    'workspace_cpu_percent': (['other_workspace', 'cpu_percent'], 1),
    'workspace_switches_per_second': (['other_workspace', 'switches_per_second'], 1),
    'iconified_cpu_percent': (['iconified', 'cpu_percent'], 1),
    'iconified_switches_per_second': (['iconified', 'switches_per_second'], 1),
    'hidden_cpu_percent': (['hidden', 'cpu_percent'], 1),
    'hidden_switches_per_second': (['hidden', 'switches_per_second'], 1),
    'hidden_pss_mib': (['hidden', 'pss_kib'], 1 / 1024),
}


def summarise(rounds):
    """Per metric: median, lowest and highest over rounds (None when absent)."""
    out = {}
    for key, (path, scale) in METRICS.items():
        values = []
        for r in rounds:
            value = r
            for step in path:
                value = value.get(step) if isinstance(value, dict) else None
            if value is not None:
                values.append(value * scale)
        out[key] = ({'median': statistics.median(values), 'min': min(values), 'max': max(values)}
                    if values else None)
    return out


TARGETS = {'cpu_percent': 1.0, 'pss_mib': 1.0, 'first_frame_ms': 1.0}
LABELS = [
    ('cpu_percent', 'CPU, visible (% of one core)'),
    ('switches_per_second', 'context switches/s, visible'),
    ('pss_mib', 'PSS (MiB)'),
    ('rss_mib', 'RSS (MiB)'),
    ('uss_mib', 'USS, private pages (MiB)'),
    ('first_frame_ms', 'exec to first clock frame (ms)'),
    ('workspace_cpu_percent', 'CPU, on another workspace (%)'),
    ('workspace_switches_per_second', 'context switches/s, other workspace'),
    ('iconified_cpu_percent', 'CPU, iconified (% of one core)'),
    ('iconified_switches_per_second', 'context switches/s, iconified'),
]
HIDDEN_LABELS = [
    ('hidden_cpu_percent', 'CPU, hidden by itself to the tray (%)'),
    ('hidden_switches_per_second', 'context switches/s, hidden to the tray'),
    ('hidden_pss_mib', 'PSS, hidden to the tray (MiB)'),
]


def cell(figure):
    if figure is None:
        return '-'
    return f'{figure["median"]:.2f} ({figure["min"]:.2f}-{figure["max"]:.2f})'


def ratio_cell(ratio):
    return f'{ratio["median"]:.3f} ({ratio["min"]:.3f}-{ratio["max"]:.3f})' if ratio else '-'


def report(summary, ratios, args, before_ratios=None):
    other = 'MiniBrowser' if not args.compare_with else 'compared build'
    floor = summary.get('floor')
    before = summary.get('before')
    rows = [('metric', 'program', other) + (('MiniBrowser, empty page',) if floor else ())
            + (('earlier build', 'earlier/' + other) if before else ())
            + ('ratio (range)', 'target', 'met')]
    for key, label in LABELS:
        ratio = ratios.get(key)
        target = TARGETS.get(key)
        rows.append((label, cell(summary['program'][key]), cell(summary['reference'][key]))
                    + ((cell(floor[key]),) if floor else ())
                    + ((cell(before[key]), ratio_cell(before_ratios.get(key))) if before else ())
                    + (ratio_cell(ratio),
                       f'<= {target}' if target else '',
                       ('yes' if ratio['median'] <= target else 'NO') if target and ratio else ''))
    tray = summary.get('program-tray')
    if tray:
        for key, label in HIDDEN_LABELS:
            rows.append((label, cell(tray[key])) + ('',) * (len(rows[0]) - 2))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    print(f'{args.rounds} rounds x {args.seconds:g} s visible (+ {args.hidden_seconds:g} s on '
          'another workspace and iconified) per side: median (lowest-highest) over rounds; '
          'ratios are the median of per-round ratios')
    for index, row in enumerate(rows):
        print('  '.join(c.ljust(width) for c, width in zip(row, widths)).rstrip())
        if index == 0:
            print('  '.join('-' * width for width in widths))


def round_ratios(results, side='program'):
    """Program/MiniBrowser per round (each pair ran next to each other), then
    the median and range of those."""
    ratios = {}
    for key, (path, scale) in METRICS.items():
        each = []
        for program, reference in zip(results[side], results['reference']):
            a, b = program, reference
            for step in path:
                a = a.get(step) if isinstance(a, dict) else None
                b = b.get(step) if isinstance(b, dict) else None
            if a is not None and b:
                each.append(a / b)
        if each:
            ratios[key] = {'median': statistics.median(each), 'min': min(each), 'max': max(each)}
    return ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--rounds', type=int, default=4)
    parser.add_argument('--seconds', type=float, default=15,
                        help='steady-state window per round and side (default 15)')
    parser.add_argument('--warm-up', type=float, default=10,
                        help='seconds between the first frame and the window (default 10)')
    parser.add_argument('--hidden-seconds', type=float, default=30,
                        help='each hidden state per round and side; 0 skips it (default 30)')
    parser.add_argument('--settle', type=float, default=3,
                        help='seconds after iconifying before measuring (default 3)')
    parser.add_argument('--no-tray', action='store_true',
                        help='skip the launches that hide the program to the tray')
    parser.add_argument('--sample-interval', type=float, default=1.0)
    parser.add_argument('--first-frame-timeout', type=float, default=60)
    parser.add_argument('--program', default=None, help='program binary (default: build/release)')
    parser.add_argument('--program-env', action='append', default=[], metavar='NAME=VALUE',
                        help='extra environment for the program (for experiments)')
    parser.add_argument('--compare-with', default=None, metavar='BINARY',
                        help='for A/B experiments: another build of the program takes '
                             "MiniBrowser's place")
    parser.add_argument('--reference-page', default=REFERENCE_PAGE, metavar='HTML',
                        help='the page MiniBrowser shows (default bench/page/reference.html)')
    parser.add_argument('--reference-env', action='append', default=[], metavar='NAME=VALUE',
                        help='extra environment for MiniBrowser, after the default that '
                             "matches the program's rendering mode (NAME= clears one)")
    parser.add_argument('--before', default=None, metavar='BINARY',
                        help='an earlier build of the program, launched in every round beside '
                             'the others: before and after in one run')
    parser.add_argument('--no-floor', action='store_true',
                        help='skip MiniBrowser with an empty page')
    parser.add_argument('--screenshots', default=None, metavar='DIR',
                        help='save the screen at each first frame and after each warm-up')
    parser.add_argument('--json', default=os.path.join(ROOT, 'build', 'bench', 'footprint.json'))
    args = parser.parse_args()
    if os.environ.get(SESSION_FLAG) != '1':
        # One session bus for the whole run, as a desktop session has.
        # Services the bus starts write to its stdout; keep the table apart.
        table = os.dup(1)
        os.set_inheritable(table, True)
        os.dup2(2, 1)
        env = dict(os.environ, **{SESSION_FLAG: '1', STDOUT_FD: str(table)})
        os.execvpe('dbus-run-session', ['dbus-run-session', '--', sys.executable,
                                        os.path.abspath(__file__)] + sys.argv[1:], env)

    if os.environ.get(STDOUT_FD):
        sys.stdout = os.fdopen(int(os.environ.pop(STDOUT_FD)), 'w')
    if args.rounds * args.seconds < 60:
        log(f'note: {args.rounds * args.seconds:g} s of steady state per side, less than 60 s')
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)
    program = args.program or find_program()
    if program is None or not os.access(program, os.X_OK):
        sys.exit('no program binary: run `bash scripts/build.sh` first (or pass --program)')
    program = os.path.abspath(program)
    for tool in ('Xvfb', 'openbox', 'xdotool', 'wmctrl'):
        if shutil.which(tool) is None:
            sys.exit(f'{tool} is missing')
    if not os.access(MINIBROWSER, os.X_OK):
        sys.exit(f'{MINIBROWSER} is missing (Debian package libwebkit2gtk-4.1-0)')

    def env_of(pairs):
        return dict(pair.split('=', 1) for pair in pairs)

    reference_env = dict(reference_rendering_env(), **env_of(args.reference_env))
    reference_env = {name: value for name, value in reference_env.items() if value != ''}
    sides = [
        {'name': 'program', 'argv': [program], 'env': env_of(args.program_env)},
        {'name': 'reference', 'argv': [MINIBROWSER, f'--bg-color={BACKGROUND}',
                                       'file://' + os.path.abspath(args.reference_page)],
         'env': reference_env},
    ]
    if args.before:
        sides.insert(1, {'name': 'before', 'argv': [os.path.abspath(args.before)],
                         'env': env_of(args.program_env)})
    if args.compare_with:
        sides[-1] = {'name': 'reference', 'argv': [os.path.abspath(args.compare_with)],
                     'env': env_of(args.program_env)}
    elif not args.no_floor:
        sides.append({'name': 'floor', 'argv': [MINIBROWSER, f'--bg-color={BACKGROUND}',
                                                'file://' + EMPTY_PAGE],
                      'env': reference_env, 'no_digits': True})
    tray_side = {'name': 'program-tray', 'argv': [program], 'env': env_of(args.program_env),
                 'to_tray': True}

    base = tempfile.mkdtemp(prefix='tkw-footprint-')
    # A snapshot of the binaries: a rebuild during the run changes nothing.
    for side in sides + [tray_side]:
        if side['argv'][0] != MINIBROWSER:
            copy = os.path.join(base, f'{side["name"]}-bin', 'tockwell')
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copy2(side['argv'][0], copy)
            side['argv'] = [copy] + side['argv'][1:]
    xvfb = openbox = None
    results = {side['name']: [] for side in sides}
    if not args.no_tray:
        results['program-tray'] = []
    try:
        xvfb, openbox, display = start_x(base)
        screen = Screen(display)
        # One unmeasured launch each: the session's accessibility bus starts
        # and the files are in the page cache before any round.
        for side in sides:
            launch(side, args, screen, base, measure=False, tag='priming-')
        for index in range(args.rounds):
            order = sides if index % 2 == 0 else list(reversed(sides))
            for side in order:
                result = launch(side, args, screen, base, tag=f'round{index + 1}-')
                results[side['name']].append(result)
                visible = result['visible']
                line = f'round {index + 1} {side["name"]}: '
                if 'first_frame_ms' in result:
                    line += f'first frame {result["first_frame_ms"]:.0f} ms, '
                line += (f'CPU {visible["cpu_percent"]:.2f}%, '
                         f'{visible["switches_per_second"]:.0f} switches/s, '
                         f'PSS {visible["pss_kib"] / 1024:.1f} MiB, RSS {visible["rss_kib"] / 1024:.1f} MiB')
                for state in ('other_workspace', 'iconified'):
                    if state in result:
                        line += (f', {state.replace("_", " ")} CPU {result[state]["cpu_percent"]:.2f}% '
                                 f'{result[state]["switches_per_second"]:.0f}/s')
                log(line)
            if not args.no_tray and args.hidden_seconds > 0:
                with tray_host():
                    result = launch(tray_side, args, screen, base, tag=f'round{index + 1}-')
                results['program-tray'].append(result)
                log(f'round {index + 1} program hidden to the tray: CPU '
                    f'{result["hidden"]["cpu_percent"]:.2f}%, '
                    f'{result["hidden"]["switches_per_second"]:.0f} switches/s, PSS '
                    f'{result["hidden"]["pss_kib"] / 1024:.1f} MiB')
    finally:
        stop_x(openbox, xvfb)
        shutil.rmtree(base, ignore_errors=True)

    reference_side = next(side for side in sides if side['name'] == 'reference')
    summary = {name: summarise(rounds) for name, rounds in results.items() if rounds}
    ratios = round_ratios(results)
    before_ratios = round_ratios(results, 'before') if args.before else None
    report(summary, ratios, args, before_ratios)
    out = {
        'settings': {'rounds': args.rounds, 'seconds': args.seconds, 'warm_up': args.warm_up,
                     'hidden_seconds': args.hidden_seconds, 'tray': not args.no_tray, 'settle': args.settle,
                     'program': program, 'program_env': args.program_env,
                     'reference': reference_side['argv'],
                     'reference_env': reference_side['env'], 'screen': list(SCREEN)},
        'median': summary,
        'ratio': ratios,
        'before_ratio': before_ratios,
        'targets': TARGETS,
        'rounds': results,
    }
    os.makedirs(os.path.dirname(os.path.abspath(args.json)), exist_ok=True)
    with open(args.json, 'w') as f:
        json.dump(out, f, indent=2)
    print(f'JSON: {args.json}')


if __name__ == '__main__':
    main()
