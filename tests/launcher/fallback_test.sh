#!/usr/bin/env bash
# The launcher without a display: the fallback road, its one Error line and exit status 0.
#   fallback_test.sh <launcher>
set -euo pipefail
launcher=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # run <arguments...>: the launcher with no display at all
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" XDG_DATA_HOME="$work/data" timeout 60 "$launcher" "$@" \
    >"$work/out" 2>"$work/err"
}

status=0
run info || status=$?
[[ $status -eq 0 ]] || { echo "FAIL: exit status $status"; cat "$work/out" "$work/err"; exit 1; }
mapfile -t lines <"$work/out"
[[ ${#lines[@]} -eq 2 && "${lines[0]}" == "L: INFO" ]] || { echo "FAIL: output:"; cat "$work/out"; exit 1; }
pattern='^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[ERROR\]\[kestovane\] Error starting app, starting with a fallback: .+'
[[ "${lines[1]}" =~ $pattern ]] || { echo "FAIL: not the fallback line: ${lines[1]}"; exit 1; }

# With logging off the level line is the whole output.
status=0
run || status=$?
[[ $status -eq 0 && "$(cat "$work/out")" == "L: OFF" ]] || { echo "FAIL: without a level:"; cat "$work/out"; exit 1; }
echo "PASS"
