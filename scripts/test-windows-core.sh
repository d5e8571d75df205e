#!/usr/bin/env bash
# The core and its unit tests as a Windows program: cross-built with
# mingw-w64 (build/windows) and run by CTest under wine.
#   scripts/test-windows-core.sh        install what is missing, build, test
# Debian packages no brotli or GoogleTest for mingw: GoogleTest is built from
# the sources Debian's googletest package ships (/usr/src/googletest), brotli's
# decoder from Debian's brotli source package, fetched with apt into
# build/deps without touching the system's apt configuration.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${TOCKWELL_JOBS:-2}"
build=build/windows-core
deps="$PWD/build/deps"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(g++-mingw-w64-x86-64-posix wine wine64 googletest nlohmann-json3-dev libbrotli-dev
          cmake pkg-config build-essential)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows-core: installing ${missing[*]}"
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y \
    --no-install-recommends "${missing[@]}"
fi

# brotli's sources, once: the system's own Debian sources with deb-src in a
# private list, so nothing of the machine's apt set-up changes.
brotli_src="$deps/brotli"
if [ ! -f "$brotli_src/c/include/brotli/decode.h" ]; then
  apt_dir="$deps/apt"
  rm -rf "$apt_dir" "$brotli_src"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources" "$apt_dir/download"
  found=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -q '^Types:.*\bdeb\b' "$f" || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt_dir/sources/$(basename "$f")"
    found=1
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list > "$apt_dir/sources/main.list"
    [ -s "$apt_dir/sources/main.list" ] && found=1
  fi
  [ "$found" -eq 1 ] || { echo "windows-core: no apt sources to take brotli's source from" >&2; exit 1; }
  apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
            -o "Dir::State::Lists=$apt_dir/lists" -o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" update -qq
  # Newest first; a mirror may lack one version's files.
  versions=$(apt-cache "${apt_opts[@]}" showsrc brotli | sed -n 's/^Version: //p')
  fetched=0
  for v in $versions; do
    if (cd "$apt_dir/download" && apt-get "${apt_opts[@]}" source --download-only -qq "brotli=$v") \
      >/dev/null 2>&1; then
      fetched=1
      break
    fi
  done
  [ "$fetched" -eq 1 ] || { echo "windows-core: cannot fetch brotli's source package" >&2; exit 1; }
  mkdir -p "$brotli_src"
  tar -xzf "$(ls "$apt_dir"/download/brotli_*.orig.tar.gz | head -n 1)" -C "$brotli_src" \
    --strip-components=1
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DTOCKWELL_BROTLI_SOURCE_DIR="$brotli_src" -DTOCKWELL_BUILD_TESTS=ON
cmake --build "$build" -j "$jobs"

# A private wine prefix; a persistent server and one warm-up program first,
# or every test waits for wine to start again (and discovery can stall).
export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init </dev/null >/dev/null 2>&1  # a new prefix: about 11 s
fi
# The server that created the prefix lingers for a few seconds, and a second
# one cannot start beside it: end it first.
wineserver -k >/dev/null 2>&1 || true
wineserver -p
wine cmd /c exit 0 </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
