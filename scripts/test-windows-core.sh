#!/usr/bin/env bash
# The core and its unit tests as a Windows program: cross-built with
# mingw-w64 (build/windows) and run by CTest under wine.
#   scripts/test-windows-core.sh        install what is missing, build, test
# Debian packages no brotli or GoogleTest for mingw: GoogleTest is built from
# the sources Debian's googletest package ships (/usr/src/googletest), brotli's
# decoder from Debian's brotli source package (fetch_brotli_source in lib.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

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

brotli_src="$(fetch_brotli_source "$deps")"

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
