#!/usr/bin/env bash
# Builds the fuzz targets in build/fuzz and runs each one for a bounded time on
# a copy of its corpus (the committed corpus never grows here).
#   tests/fuzz/run.sh [seconds-per-target]     default 20
# TOCKWELL_FUZZ_TARGETS narrows the run ("fuzz_preferences fuzz_local_file").
# Ends non-zero when a target crashes, leaks, trips a sanitizer or breaks a
# property; the input that did it is kept in build/fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${1:-20}"
case "$seconds" in
  ''|*[!0-9]*|0) echo "run.sh: seconds per target must be a positive integer, got '$seconds'" >&2; exit 2 ;;
esac
jobs="${TOCKWELL_JOBS:-2}"
build=build/fuzz
targets="${TOCKWELL_FUZZ_TARGETS:-fuzz_preferences fuzz_window_state fuzz_app_scheme fuzz_local_file fuzz_bridge}"

cmake -S tests/fuzz -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs"

failed=()
for target in $targets; do
  corpus="tests/fuzz/corpus/$target"
  if [ ! -d "$corpus" ]; then
    echo "run.sh: no corpus for $target ($corpus)" >&2
    exit 2
  fi
  work="$build/work/$target"
  findings="$build/findings/$target"
  rm -rf "$work"
  mkdir -p "$work" "$findings"
  cp -a "$corpus/." "$work/"
  echo "=== $target: ${seconds}s on a copy of $corpus ($(ls "$corpus" | wc -l) inputs)"
  # -timeout: an input that takes this long counts as a hang, hence a failure.
  if ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
     UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
     "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/" "$work" \
       >"$build/$target.log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|Done )' "$build/$target.log" || true
  else
    echo "FAILED: $target; the end of its log ($build/$target.log):"
    tail -n 40 "$build/$target.log"
    ls -l "$findings"
    failed+=("$target")
  fi
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzz: FAILED: ${failed[*]}"
  exit 1
fi
echo "fuzz: all targets ran ${seconds}s without a finding"
