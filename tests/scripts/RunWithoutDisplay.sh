#!/usr/bin/env bash
# scripts/run without a display: window options print the usage on standard
# error and end with exit code 2 (instead of an invisible window that never
# ends); the build's progress takes one line.
set -uo pipefail
root="$1"
build="$2"
out="$(mktemp)" err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM GR_BUILD_DIR="$build" \
  timeout 300 "$root/scripts/run" --width 800 >"$out" 2>"$err"
code=$?
fail() { echo "$1"; echo "--- stdout"; cat "$out"; echo "--- stderr"; cat "$err"; exit 1; }
((code == 2)) || fail "exit code $code, not 2"
grep -q -- '--silent IN OUT P1 P2 P3 P4 P5 ID' "$err" || fail "no usage on standard error"
(($(wc -l <"$out") <= 1)) || fail "more than one line of build progress"
echo "ok"
