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

# Debian's brotli sources unpacked under $1/brotli, once, for the Windows
# cross builds (Debian packages no brotli for mingw). Fetched with the
# system's own Debian sources turned into deb-src in a private list, so
# nothing of the machine's apt set-up changes. Prints the folder; fails with
# a message on stderr.
fetch_brotli_source() {
  local deps="$1" brotli_src="$1/brotli" apt_dir="$1/apt" found=0 fetched=0 f v versions
  if [ -f "$brotli_src/c/include/brotli/decode.h" ]; then
    echo "$brotli_src"
    return 0
  fi
  rm -rf "$apt_dir" "$brotli_src"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources" "$apt_dir/download"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -q '^Types:.*\bdeb\b' "$f" || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources/$(basename "$f")"
    found=1
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/sources/main.list"
    [ -s "$apt_dir/sources/main.list" ] && found=1
  fi
  if [ "$found" -ne 1 ]; then
    echo "no apt sources to take brotli's source from" >&2
    return 1
  fi
  local apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
                  -o "Dir::State::Lists=$apt_dir/lists" -o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" update -qq >&2 || return 1
  # Newest first; a mirror may lack one version's files.
  versions=$(apt-cache "${apt_opts[@]}" showsrc brotli | sed -n 's/^Version: //p')
  for v in $versions; do
    if (cd "$apt_dir/download" && apt-get "${apt_opts[@]}" source --download-only -qq "brotli=$v") \
      >/dev/null 2>&1; then
      fetched=1
      break
    fi
  done
  if [ "$fetched" -ne 1 ]; then
    echo "cannot fetch brotli's source package" >&2
    return 1
  fi
  mkdir -p "$brotli_src"
  tar -xzf "$(ls "$apt_dir"/download/brotli_*.orig.tar.gz | head -n 1)" -C "$brotli_src" \
    --strip-components=1 || return 1
  echo "$brotli_src"
}
