#!/usr/bin/env bash
# Installs what is missing, builds both trees and runs every test layer:
#   core   C++ unit tests (CTest, build/release)
#   page   the page in headless Chromium (node's test runner)
#   tray   the tray library on a private session bus (CTest tests named tray*)
#   e2e    the real program under Xvfb, driven through WebKitWebDriver (pytest)
#   wayland  the real program under headless sway with waybar (pytest)
#   panels the tray icon in xfce4-panel and (its XEmbed fallback) in trayer on Xvfb,
#          real clicks (pytest)
#   crash  files stay whole when the writer is killed mid-save (pytest)
#   hostile FIFOs, device links, folders, huge files and signals against the real
#          program: it keeps running and answering, the user's files stay (pytest)
#   wincore the core and its unit tests cross-built for Windows (mingw-w64) and run
#          under wine; installs mingw-w64 and wine itself
#   windows  the Windows program (tockwell.exe on the core, in its zip) cross-built with
#          mingw-w64 (scripts/build-windows.sh) and its tests under wine, the real
#          exe's start without a WebView2 Runtime among them, then the real exe
#          against a stand-in WebView2 runtime, scripted and backed by headless
#          Chromium (scripts/test-windows.sh, tests/webview2);
#          needs the .NET SDK's
#          dotnet for the WebView2 SDK: without it the layer is reported as not run,
#          and under CI (CI=true) as failed
#   fuzz   libFuzzer targets for the file readers, both URL schemes and the bridge, each for a
#          bounded time (clang, sanitizers)
# Ends non-zero when any layer fails; prints one summary line per layer.
set -uo pipefail
cd "$(dirname "$0")/.."

# The whole script is read before it runs, so an edit during a long run cannot
# change what this run does.
main() {

declare -a summary=()
failed=0

last_result=""
record() { # layer, result, note
  summary+=("$(printf '%-7s %-5s %s' "$1" "$2" "$3")")
  last_result="$2"
  [ "$2" = "FAIL" ] && failed=1
  return 0
}

# layer name, timeout in seconds, command...
run_layer() {
  local name="$1" limit="$2" start status
  shift 2
  echo
  echo "=== $name: $*"
  start=$SECONDS
  timeout --kill-after=30 "$limit" "$@"
  status=$?
  local took=$((SECONDS - start))
  if [ "$status" -eq 0 ]; then
    record "$name" PASS "(${took}s)"
  elif [ "$status" -eq 124 ]; then
    record "$name" FAIL "timed out after ${limit}s"
  else
    record "$name" FAIL "exit status $status (${took}s)"
  fi
}

if ! bash scripts/setup.sh; then
  echo "test: setup failed" >&2
  exit 1
fi

built=1
run_layer build 1800 bash scripts/build.sh
[ "$last_result" = "PASS" ] || built=0

# Every layer is part of the tree: a missing one is a failure, never a skip.
need() { # layer, path
  [ -e "$2" ] && return 0
  record "$1" FAIL "missing: $2"
  return 1
}

# core: C++ unit tests, registered with CTest.
if ! need core tests/core/CMakeLists.txt; then
  :
elif [ "$built" -eq 0 ]; then
  record core FAIL "not run: the build failed"
else
  run_layer core 900 dbus-run-session -- ctest --test-dir build/release --output-on-failure --no-tests=error -j 2 -E '^tray'
fi

# page: node's test runner over tests/page (package.json's test:page).
if need page tests/page/harness.mjs; then
  run_layer page 900 npm run --silent test:page
fi

# tray: the tray library on a private session bus, registered with CTest as tray*.
if ! need tray tests/tray/CMakeLists.txt; then
  :
elif [ "$built" -eq 0 ]; then
  record tray FAIL "not run: the build failed"
else
  run_layer tray 600 dbus-run-session -- ctest --test-dir build/release -R '^tray' --output-on-failure --no-tests=error
fi

# e2e: the real program, each run inside its own session bus.
if ! need e2e tests/e2e/conftest.py; then
  :
elif [ "$built" -eq 0 ]; then
  record e2e FAIL "not run: the build failed"
else
  run_layer e2e 1800 dbus-run-session -- /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e
fi

# wayland: the real program under headless sway, with waybar as its tray host.
if ! need wayland tests/wayland/conftest.py; then
  :
elif [ "$built" -eq 0 ]; then
  record wayland FAIL "not run: the build failed"
else
  run_layer wayland 900 /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/wayland
fi

# panels: the tray icon in real tray hosts (xfce4-panel's status tray, trayer), clicked with xdotool.
if ! need panels tests/panels/conftest.py; then
  :
elif [ "$built" -eq 0 ]; then
  record panels FAIL "not run: the build failed"
else
  run_layer panels 900 /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/panels
fi

# crash: SIGKILL at random moments while the real store code and the program save.
if ! need crash tests/crash/conftest.py; then
  :
elif [ "$built" -eq 0 ]; then
  record crash FAIL "not run: the build failed"
else
  run_layer crash 1200 dbus-run-session -- /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/crash
fi

# hostile: hostile files and signals against the real program.
if ! need hostile tests/hostile/conftest.py; then
  :
elif [ "$built" -eq 0 ]; then
  record hostile FAIL "not run: the build failed"
else
  run_layer hostile 1500 dbus-run-session -- /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/hostile
fi

# wincore: the portable core as a Windows program, its tests under wine.
if need wincore scripts/test-windows-core.sh; then
  run_layer wincore 2400 bash scripts/test-windows-core.sh
fi

# windows: the cross build and its tests under wine. dotnet is not a Debian
# package: a machine without it cannot fetch the WebView2 SDK.
if ! need windows scripts/test-windows.sh; then
  :
elif command -v dotnet >/dev/null 2>&1; then
  run_layer windows 2400 bash -c 'bash scripts/build-windows.sh && bash scripts/test-windows.sh'
elif [ "${CI:-}" = "true" ]; then
  record windows FAIL "no .NET SDK (dotnet) on this CI machine: the WebView2 SDK cannot be fetched"
else
  record windows SKIP "not run: no .NET SDK (dotnet) here to fetch the WebView2 SDK; the Linux layers do not need it"
fi

# fuzz: a short bounded run of every target; TOCKWELL_FUZZ_SECONDS per target.
if need fuzz tests/fuzz/run.sh; then
  run_layer fuzz 1200 bash tests/fuzz/run.sh "${TOCKWELL_FUZZ_SECONDS:-20}"
fi

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
if [ "$failed" -ne 0 ]; then
  echo "test: FAILED"
  exit 1
fi
echo "test: all layers passed"
}
main "$@"
exit $?
