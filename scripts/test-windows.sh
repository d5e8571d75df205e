#!/usr/bin/env bash
# Runs the Windows build's tests (build/windows, made by scripts/build-windows.sh)
# under wine, then the real tockwell.exe with the stand-in WebView2 runtime
# (tests/webview2): a fresh wine prefix, a bare Xvfb for the windows, the tray and the
# message boxes, a wineserver kept up for the run and warmed up once (or every
# test program stalls for seconds), then CTest with wine as the emulator.
# Everything it starts is stopped again at the end.
set -uo pipefail
cd "$(dirname "$0")/.."

tree=build/windows
if [ ! -f "$tree/CTestTestfile.cmake" ]; then
  echo "test-windows: $tree is not built (run scripts/build-windows.sh)" >&2
  exit 1
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tockwell-wine.XXXXXX")"
xvfb_pid=""
cleanup() {
  WINEPREFIX="$scratch/prefix" wineserver -k >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

: >"$scratch/display"
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp -noreset 3>"$scratch/display" \
  >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
  echo "test-windows: Xvfb did not start" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi

export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
echo "test-windows: wine prefix $WINEPREFIX on display $DISPLAY"
# The first program creates the prefix; the server is then kept up for the run.
wine cmd /c exit 0 </dev/null >/dev/null 2>&1
wineserver -p
wine cmd /c exit 0 </dev/null >/dev/null 2>&1

status=0
ctest --test-dir "$tree" --output-on-failure --no-tests=error || status=1

# The real tockwell.exe with the stand-in WebView2 runtime: scripted, and
# backed by a real headless Chromium (tests/webview2).
TOCKWELL_WINDOWS_TREE="$PWD/$tree" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/webview2 ||
  status=1
exit "$status"
