#!/usr/bin/env bash
# Runs a program in an Xvfb display of its own and ends with the program's status.
#   in_xvfb.sh <program> [arguments...]
set -euo pipefail
command -v Xvfb >/dev/null || { echo "skipped: Xvfb is not installed"; exit 77; }

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Without -noreset the server resets when its last client leaves, and a client that
# connects at that moment is refused. Several servers started at once may pick the same
# number, and all but one then end: such a start is tried again.
for _ in 1 2 3; do
  : >"$work/display"
  Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -s "$work/display" ]] && kill -0 "$xvfb_pid" 2>/dev/null && break
  kill "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
[[ -n "$xvfb_pid" ]] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }

status=0
DISPLAY=":$(head -n 1 "$work/display")" "$@" || status=$?
exit "$status"
