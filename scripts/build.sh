#!/usr/bin/env bash
# Builds the two trees the scripts and tests use:
#   build/release     the program as shipped, plus the C++ unit tests
#   build/automation  the WebDriver test build of the program (never ship it)
# Both treat compiler warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${TOCKWELL_JOBS:-2}"

configure() {
  local dir="$1"; shift
  cmake -S . -B "$dir" "$@"
}

echo "build: release"
configure build/release -DCMAKE_BUILD_TYPE=Release -DTOCKWELL_AUTOMATION=OFF -DTOCKWELL_BUILD_TESTS=ON \
  -DTOCKWELL_WARNINGS_AS_ERRORS=ON
cmake --build build/release -j "$jobs"

echo "build: automation"
configure build/automation -DCMAKE_BUILD_TYPE=Release -DTOCKWELL_AUTOMATION=ON -DTOCKWELL_BUILD_TESTS=OFF \
  -DTOCKWELL_WARNINGS_AS_ERRORS=ON
cmake --build build/automation -j "$jobs"
