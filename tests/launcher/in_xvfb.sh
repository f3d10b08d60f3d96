#!/usr/bin/env bash
# Runs a program in an Xvfb display of its own and ends with the program's status. The
# program finds the display server's process id in XVFB_PID.
#   in_xvfb.sh <program> [arguments...]
set -euo pipefail
command -v Xvfb >/dev/null || { echo "skipped: Xvfb is not installed"; exit 77; }
source "$(dirname "$0")/../../scripts/xvfb.sh"

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb "$work" || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
status=0
XVFB_PID=$xvfb_pid "$@" || status=$?
exit "$status"
