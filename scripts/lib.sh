# Helpers shared by the scripts in this folder. Source it; it defines functions only.

# Prints the path of the `tockwell` executable built in the tree $1 (e.g. build/release).
tockwell_binary() {
  local tree="$1" found
  found="$(find "$tree" -type f -name tockwell -perm -u+x -not -path '*/CMakeFiles/*' 2>/dev/null | sort | head -n 1)"
  if [ -z "$found" ]; then
    echo "no tockwell executable under $tree (did the build succeed?)" >&2
    return 1
  fi
  realpath "$found"
}

# Starts Xvfb (1440x900x24, on the first free display number) and openbox.
# Sets DISPLAY and VIRTUAL_DISPLAY_PIDS; $1 is a folder for the server's scratch files.
start_virtual_display() {
  local scratch="$1" i
  : >"$scratch/display"
  Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp -noreset 3>"$scratch/display" \
    >"$scratch/xvfb.log" 2>&1 &
  VIRTUAL_DISPLAY_PIDS="$!"
  for i in $(seq 1 100); do
    if [ -s "$scratch/display" ]; then break; fi
    sleep 0.1
  done
  if [ ! -s "$scratch/display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    return 1
  fi
  DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"
  export DISPLAY
  openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
  VIRTUAL_DISPLAY_PIDS="$! $VIRTUAL_DISPLAY_PIDS"
  for i in $(seq 1 100); do
    if wmctrl -m >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "openbox did not start:" >&2
  cat "$scratch/openbox.log" >&2
  return 1
}

stop_virtual_display() {
  local pid
  for pid in ${VIRTUAL_DISPLAY_PIDS:-}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  VIRTUAL_DISPLAY_PIDS=""
}
