#!/usr/bin/env bash
# CTest's emulator for the cross-built programs:
#   wine-run.sh WINE PROGRAM [ARGS...]
# Wine's own Linux loader now and then fails glibc's check on the way out
# ("Inconsistency detected by ld.so: dl-fini.c ...", exit 127) after the
# Windows program has already ended, and the program's exit status is lost
# with it. Such a run is started once more; every other outcome, failures
# included, is the program's own and is passed on as it is.
set -u
wine="$1"
shift
err="$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")"
trap 'rm -f "$err"' EXIT

for attempt in 1 2; do
  "$wine" "$@" 2>"$err"
  status=$?
  cat "$err" >&2
  if [ "$status" -ne 0 ] && [ "$attempt" -eq 1 ] &&
     grep -q '^Inconsistency detected by ld\.so: dl-fini\.c' "$err"; then
    echo "wine-run: wine's loader failed at exit (status $status); running $(basename "$1") again" >&2
    continue
  fi
  exit "$status"
done
