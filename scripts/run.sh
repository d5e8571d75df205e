#!/usr/bin/env bash
# Installs what is missing, builds, and starts the clock.
#
# With a display the clock runs as any program would, with the user's own folders.
# Without one ($DISPLAY and $WAYLAND_DISPLAY empty) it runs on a virtual X display
# (Xvfb + openbox) with a throw-away home folder, saves a screenshot and prints its path.
# It keeps running until Ctrl-C, or for TOCKWELL_RUN_SECONDS seconds when that is set.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

if [ "${1:-}" != "--inside-session" ]; then
  bash scripts/setup.sh
  bash scripts/build.sh
  binary="$(tockwell_binary build/release)"

  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: starting $binary"
    if [ -n "${TOCKWELL_RUN_SECONDS:-}" ]; then
      status=0
      timeout "$TOCKWELL_RUN_SECONDS" "$binary" || status=$?
      # 124: stopped by the timeout, as asked.
      [ "$status" -eq 124 ] && status=0
      exit "$status"
    fi
    exec "$binary"
  fi

  echo "run: no display found; starting a virtual one (Xvfb 1440x900) with a temporary home folder"
  exec dbus-run-session -- bash "$0" --inside-session "$binary"
fi

# Inside a private session bus, on a virtual display.
binary="$2"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tockwell-run.XXXXXX")"
clock_pid=""
cleanup() {
  if [ -n "$clock_pid" ]; then
    kill "$clock_pid" 2>/dev/null || true
    wait "$clock_pid" 2>/dev/null || true
  fi
  stop_virtual_display
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export HOME="$scratch/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
start_virtual_display "$scratch"
echo "run: display $DISPLAY"

"$binary" >"$scratch/clock.log" 2>&1 &
clock_pid=$!

# Wait for the window, then give the page time to paint its first frames.
window=""
for _ in $(seq 1 150); do
  window="$(xdotool search --onlyvisible --name '^Tockwell$' 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && break
  if ! kill -0 "$clock_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "run: the clock showed no window; its output:" >&2
  cat "$scratch/clock.log" >&2
  exit 1
fi
sleep 3

shots="build/screenshots"
mkdir -p "$shots"
shot="$(realpath "$shots")/run-$(date -u +%Y%m%dT%H%M%SZ).png"
import -window root "$shot"
echo "run: screenshot of the running clock: $shot"

if [ -n "${TOCKWELL_RUN_SECONDS:-}" ]; then
  echo "run: stopping after ${TOCKWELL_RUN_SECONDS}s"
  end=$((SECONDS + TOCKWELL_RUN_SECONDS))
  while [ "$SECONDS" -lt "$end" ] && kill -0 "$clock_pid" 2>/dev/null; do sleep 1; done
else
  echo "run: the clock is running; press Ctrl-C to stop"
fi
status=0
if kill -0 "$clock_pid" 2>/dev/null; then
  if [ -n "${TOCKWELL_RUN_SECONDS:-}" ]; then
    exit 0
  fi
  wait "$clock_pid" || status=$?
else
  wait "$clock_pid" || status=$?
  echo "run: the clock ended with status $status" >&2
  cat "$scratch/clock.log" >&2
fi
clock_pid=""
exit "$status"
