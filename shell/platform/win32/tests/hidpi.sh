#!/usr/bin/env bash
# Runs the window tests again at 150 % scale (wine's LogPixels 144), in a wine
# prefix of their own beside the run's prefix: sizes and positions must stay in
# physical pixels and the minimum size must scale.
# Usage: hidpi.sh <win32_backend_tests.exe>
set -euo pipefail
exe="$1"
export WINEPREFIX="${WINEPREFIX:?the wine prefix of the run}-hidpi"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit 0 </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
# New processes read the scale when the server starts.
wineserver -k
wineserver -p
wine cmd /c exit 0 </dev/null >/dev/null 2>&1
# The same wrapper as CTest's emulator: a run whose status wine's loader lost
# at exit is started again.
wine_run="$(dirname "$0")/../../../../cmake/toolchains/wine-run.sh"
TOCKWELL_EXPECT_DPI=144 bash "$wine_run" wine "$exe" --gtest_filter='Window.*'
