#!/usr/bin/python3
"""Memory of the program left visible for a long time.

    /usr/bin/python3 bench/footprint/soak.py [--minutes 30] [--interval 30]
        [--reference] [--json build/bench/soak.json]

Starts the release program (default settings, fresh folders) under Xvfb +
openbox in a session bus of its own, as run.py does, waits for the first
clock frame, and samples PSS, RSS and USS of the whole process tree every
interval. Prints the samples and the least-squares slopes of PSS, RSS and USS
in MiB per hour, over all samples and over the second half (start-up caches
fill in the first minutes), for the tree and for each of its processes (UI,
web, network), so a rise can be told to be the page's or the shell's. PSS and
USS move with what other programs on the machine map of the same libraries
(another WebKit program makes the shared pages cheaper, and its end makes
them private at once); RSS does not, so a process's RSS slope is the one to
trust when two soaks run side by side.

--reference soaks MiniBrowser showing bench/page/reference.html instead,
rendering the way the program does (run.py's reference side): what the engine
itself does with a minimal flip page over the same time.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (the launcher, screen grabs and /proc readers)


def slope(points):
    """Least-squares slope of (x, y) points."""
    n = len(points)
    if n < 2:
        return None
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--minutes', type=float, default=30)
    parser.add_argument('--interval', type=float, default=30, help='seconds between samples')
    parser.add_argument('--program', default=None)
    parser.add_argument('--reference', action='store_true',
                        help='soak MiniBrowser showing the reference page instead')
    parser.add_argument('--json', default=os.path.join(run.ROOT, 'build', 'bench', 'soak.json'))
    args = parser.parse_args()
    if os.environ.get(run.SESSION_FLAG) != '1':
        env = dict(os.environ, **{run.SESSION_FLAG: '1'})
        os.execvpe('dbus-run-session', ['dbus-run-session', '--', sys.executable,
                                        os.path.abspath(__file__)] + sys.argv[1:], env)
    base = tempfile.mkdtemp(prefix='tkw-soak-')
    if args.reference:
        argv = [run.MINIBROWSER, f'--bg-color={run.BACKGROUND}', 'file://' + run.REFERENCE_PAGE]
        extra_env = run.reference_rendering_env()
    else:
        program = args.program or run.find_program()
        if program is None:
            sys.exit('no program binary: run `bash scripts/build.sh` first (or pass --program)')
        copy = os.path.join(base, 'bin', 'tockwell')
        os.makedirs(os.path.dirname(copy))
        shutil.copy2(program, copy)
        argv, extra_env = [copy], {}
    xvfb = openbox = process = None
    samples = []
    try:
        xvfb, openbox, display = run.start_x(base)
        screen = run.Screen(display)
        env = run.fresh_home(base)
        env.update(extra_env)
        process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 60
        while screen.bright_pixels() < run.BRIGHT_PIXELS:
            if time.monotonic() > deadline or process.poll() is not None:
                raise RuntimeError('no clock on screen')
            time.sleep(0.1)
        started = time.monotonic()
        while True:
            elapsed = time.monotonic() - started
            memory, by_kind, count = run.tree_memory(process.pid)
            samples.append({'seconds': elapsed, 'pss_kib': memory['pss'], 'rss_kib': memory['rss'],
                            'uss_kib': memory['uss'], 'processes': count,
                            'by_process': by_kind})
            print(f'{elapsed / 60:6.1f} min  PSS {memory["pss"] / 1024:7.1f} MiB  '
                  f'RSS {memory["rss"] / 1024:7.1f} MiB  USS {memory["uss"] / 1024:7.1f} MiB',
                  flush=True)
            if elapsed >= args.minutes * 60:
                break
            time.sleep(max(0.0, min(args.interval, args.minutes * 60 - elapsed)))
            if process.poll() is not None:
                raise RuntimeError(f'{os.path.basename(argv[0])} exited with {process.returncode}')
    finally:
        if process is not None:
            run.stop(process)
        run.stop_x(openbox, xvfb)
        shutil.rmtree(base, ignore_errors=True)

    slopes = {}
    for key in ('pss', 'rss', 'uss'):
        points = [(s['seconds'] / 3600, s[f'{key}_kib'] / 1024) for s in samples]
        whole, late = slope(points), slope(points[len(points) // 2:])
        slopes[key] = {'all': whole, 'second_half': late}
        print(f'{key.upper()} {points[0][1]:.1f} -> {points[-1][1]:.1f} MiB over '
              f'{points[-1][0] * 60:.1f} min; slope {whole:+.2f} MiB/h over all {len(points)} '
              f'samples, {late:+.2f} MiB/h over the second half')
    # Per process: those present in every sample (a web process the page
    # lost and got back would have two lives to mix).
    kinds = set.intersection(*(set(s['by_process']) for s in samples)) if samples else set()
    per_process = {}
    for kind in sorted(kinds):
        per_process[kind] = {}
        for key in ('pss', 'rss', 'uss'):
            points = [(s['seconds'] / 3600, s['by_process'][kind][key] / 1024) for s in samples]
            whole, late = slope(points), slope(points[len(points) // 2:])
            per_process[kind][key] = {'all': whole, 'second_half': late}
            print(f'  {kind:<18} {key.upper()} {points[0][1]:7.1f} -> {points[-1][1]:7.1f} MiB; '
                  f'slope {whole:+.2f} MiB/h over all, {late:+.2f} MiB/h over the second half')
    os.makedirs(os.path.dirname(os.path.abspath(args.json)), exist_ok=True)
    with open(args.json, 'w') as f:
        json.dump({'samples': samples, 'slopes_mib_per_hour': slopes,
                   'per_process_slopes_mib_per_hour': per_process}, f, indent=2)
    print(f'JSON: {args.json}')


if __name__ == '__main__':
    main()
