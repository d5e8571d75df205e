#!/usr/bin/python3
"""What each part of the clock page costs WebKit to draw: MiniBrowser showing
the page, the page with one feature taken out, and the reference flip page.

    /usr/bin/python3 bench/footprint/variants.py [--rounds 6] [--seconds 15]
        [--variant NAME=FILE.css ...] [--script-variant NAME=FILE.js ...]
        [--page DIR] [--no-reference]

Every launch is MiniBrowser (rendering as the program does, see run.py) under
one Xvfb + openbox, maximised, fresh folders, showing one of:

  reference   bench/page/reference.html
  page        a copy of page/ (or --page DIR), untouched
  NAME        the same copy with FILE's style rules loaded after the page's
              own (--variant), or FILE's script run after the page's own
              (--script-variant); --variant NAME=DIR shows another page
              folder instead (an earlier version of the page)

Rounds alternate the order of the launches (forwards, then backwards), so a
drift in the machine's load weighs on every variant alike. Per launch: CPU of
the whole MiniBrowser tree over the window after a warm-up (every thread's
schedstat, % of one core), its web process's share, and PSS. Prints per
variant the median with its range and the median of per-round ratios to
`page` (the same round's launch), with the range of those ratios, and writes
everything to build/bench/variants.json.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (the footprint bench: X, launches, measurements)


def page_copy(base, name, source, css=None, script=None, stress=None):
    """A copy of the page folder, with one extra style sheet or script, and
    the stress script when there is one."""
    folder = os.path.join(base, 'pages', name)
    shutil.copytree(source, folder)
    index = os.path.join(folder, 'index.html')
    with open(index, encoding='utf-8') as f:
        html = f.read()
    if css is not None:
        shutil.copy(css, os.path.join(folder, 'variant.css'))
        marker = '<link rel="stylesheet" href="styles.css">'
        if marker not in html:
            sys.exit(f'{index}: no "{marker}" to put the variant after')
        html = html.replace(marker, marker + '\n  <link rel="stylesheet" href="variant.css">')
    if script is not None:
        shutil.copy(script, os.path.join(folder, 'variant.js'))
        html = html.replace('</body>', '<script src="variant.js"></script>\n</body>')
    if stress is not None:
        shutil.copy(stress, os.path.join(folder, 'stress.js'))
        html = html.replace('</body>', '<script src="stress.js"></script>\n</body>')
    with open(index, 'w', encoding='utf-8') as f:
        f.write(html)
    return index


def ratio_summary(values):
    return {'median': statistics.median(values), 'min': min(values), 'max': max(values)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--rounds', type=int, default=6)
    parser.add_argument('--seconds', type=float, default=15)
    parser.add_argument('--warm-up', type=float, default=8)
    parser.add_argument('--page', default=os.path.join(run.ROOT, 'page'),
                        help='the page folder (default page/)')
    parser.add_argument('--variant', action='append', default=[], metavar='NAME=CSS')
    parser.add_argument('--script-variant', action='append', default=[], metavar='NAME=JS')
    parser.add_argument('--no-reference', action='store_true')
    parser.add_argument('--stress', default=None, metavar='JS',
                        help='a script added to every copy of the page (not the reference), '
                             'e.g. bench/page/variants/stress.js: more drawing per second, so '
                             'what one feature costs to draw stands out of the noise')
    parser.add_argument('--json', default=os.path.join(run.ROOT, 'build', 'bench', 'variants.json'))
    args = parser.parse_args()
    # run.launch reads these.
    args.first_frame_timeout = 60
    args.sample_interval = 1.0
    args.hidden_seconds = 0
    args.screenshots = None
    args.settle = 0
    if os.environ.get(run.SESSION_FLAG) != '1':
        env = dict(os.environ, **{run.SESSION_FLAG: '1'})
        os.execvpe('dbus-run-session', ['dbus-run-session', '--', sys.executable,
                                        os.path.abspath(__file__)] + sys.argv[1:], env)

    base = tempfile.mkdtemp(prefix='tkw-variants-')
    env = run.reference_rendering_env()
    browser = [run.MINIBROWSER, f'--bg-color={run.BACKGROUND}']
    sides = [{'name': 'page', 'argv': browser + ['file://' + page_copy(base, 'page', args.page, stress=args.stress)],
              'env': env}]
    for given, kind in [(v, 'css') for v in args.variant] + [(v, 'js') for v in args.script_variant]:
        name, _, path = given.partition('=')
        if not name or not os.path.exists(path) or name in ('page', 'reference'):
            sys.exit(f'bad variant "{given}": NAME=FILE, FILE must exist')
        if os.path.isdir(path):
            # Another page folder as a whole (an earlier version of the page).
            index = page_copy(base, name, path, stress=args.stress)
        else:
            index = page_copy(base, name, args.page, css=path if kind == 'css' else None,
                              script=path if kind == 'js' else None, stress=args.stress)
        sides.append({'name': name, 'argv': browser + ['file://' + index], 'env': env})
    if not args.no_reference and args.stress is None:
        sides.append({'name': 'reference', 'env': env,
                      'argv': browser + ['file://' + run.REFERENCE_PAGE]})

    results = {side['name']: [] for side in sides}
    xvfb = openbox = None
    try:
        xvfb, openbox, display = run.start_x(base)
        screen = run.Screen(display)
        for side in sides:
            run.launch(side, args, screen, base, measure=False)
        for index in range(args.rounds):
            order = sides if index % 2 == 0 else list(reversed(sides))
            for side in order:
                result = run.launch(side, args, screen, base)
                results[side['name']].append(result)
                visible = result['visible']
                # Process names are cut to 15 characters: "WebKitWebProces".
                web = sum(value for kind, value in visible['cpu_percent_by_process'].items()
                          if kind.startswith('WebKitWebProc'))
                run.log(f'round {index + 1} {side["name"]}: CPU {visible["cpu_percent"]:.2f}% '
                        f'(web process {web:.2f}%), PSS {visible["pss_kib"] / 1024:.1f} MiB, '
                        f'first frame {result["first_frame_ms"]:.0f} ms')
    finally:
        run.stop_x(openbox, xvfb)
        shutil.rmtree(base, ignore_errors=True)

    summary = {}
    print(f'{"variant":<22} {"CPU %":>18} {"/page":>18} {"PSS MiB":>18}')
    for name, rounds in results.items():
        cpu = [r['visible']['cpu_percent'] for r in rounds]
        pss = [r['visible']['pss_kib'] / 1024 for r in rounds]
        ratios = [r['visible']['cpu_percent'] / p['visible']['cpu_percent']
                  for r, p in zip(rounds, results['page'])]
        summary[name] = {'cpu_percent': ratio_summary(cpu), 'pss_mib': ratio_summary(pss),
                         'cpu_to_page': ratio_summary(ratios)}
        s = summary[name]
        print(f'{name:<22} '
              f'{s["cpu_percent"]["median"]:6.2f} ({s["cpu_percent"]["min"]:.2f}-{s["cpu_percent"]["max"]:.2f}) '
              f'{s["cpu_to_page"]["median"]:6.3f} ({s["cpu_to_page"]["min"]:.2f}-{s["cpu_to_page"]["max"]:.2f}) '
              f'{s["pss_mib"]["median"]:6.1f} ({s["pss_mib"]["min"]:.1f}-{s["pss_mib"]["max"]:.1f})')
    print(f'{args.rounds} rounds of {args.seconds:g} s, load {os.getloadavg()[0]:.2f}')
    os.makedirs(os.path.dirname(os.path.abspath(args.json)), exist_ok=True)
    with open(args.json, 'w') as f:
        json.dump({'settings': vars(args), 'summary': summary, 'rounds': results}, f, indent=2)
    print(f'JSON: {args.json}')


if __name__ == '__main__':
    main()
