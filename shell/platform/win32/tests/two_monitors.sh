#!/usr/bin/env bash
# Runs the monitor test again on an X display with two monitors (Xorg's dummy
# driver: Xvfb has one output), in a wine prefix of its own beside the run's
# prefix, so that wine's display devices are those of this display.
# Usage: two_monitors.sh <win32_backend_tests.exe>
set -euo pipefail
exe="$1"
scratch="$(mktemp -d)"
xorg_pid=""
cleanup() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  [ -n "$xorg_pid" ] && kill "$xorg_pid" 2>/dev/null && wait "$xorg_pid" 2>/dev/null
  rm -rf "$scratch"
}
prefix="${WINEPREFIX:?the wine prefix of the run}-monitors"
trap cleanup EXIT

# Both outputs are on from the start: wine misses an output switched on with
# xrandr just before its prefix is made.
Xorg -displayfd 3 -config "$(cd "$(dirname "$0")" && pwd)/two_monitors.conf" -noreset -nolisten tcp -logfile "$scratch/xorg.log" \
  3>"$scratch/display" >/dev/null 2>&1 &
xorg_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
  echo "two_monitors: Xorg (dummy driver) did not start" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"

export WINEPREFIX="$prefix"
# The prefix is made first; wine's display devices are those found when the
# next server starts.
wine cmd /c exit 0 </dev/null >/dev/null 2>&1
wineserver -k
wine_run="$(dirname "$0")/../../../../cmake/toolchains/wine-run.sh"
TOCKWELL_EXPECT_MONITORS=2 bash "$wine_run" wine "$exe" --gtest_filter='Window.Monitors*'
