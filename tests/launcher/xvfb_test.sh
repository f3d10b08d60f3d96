#!/usr/bin/env bash
# The display that the scripts and tests start for themselves outlives each of its
# clients: a server that resets when its last client leaves refuses a client that
# connects at that moment, and forgets what the one before left on the root window.
set -euo pipefail
if [[ "${1:-}" != --in-display ]]; then
  command -v xprop >/dev/null || { echo "skipped: xprop is not installed"; exit 77; }
  exec bash "$(dirname "$0")/in_xvfb.sh" bash "$0" --in-display
fi

# Each client's connection is one more descriptor of the server's.
descriptors() { ls "/proc/$XVFB_PID/fd" | wc -l; }
alone=$(descriptors)

# The only client sets a property on the root window and leaves.
xprop -root -f KESTOVANE_PROBE 8s -set KESTOVANE_PROBE "left by the first client"
# A server that resets starts to as it closes its last client's connection: once that is
# closed, the next client meets the reset, or what came after it.
deadline=$((SECONDS + 60))
until (( $(descriptors) <= alone )); do
  (( SECONDS < deadline )) || { echo "FAIL: the server kept the first client's connection"; exit 1; }
  sleep 0.1
done
kept=$(xprop -root KESTOVANE_PROBE 2>&1) || true
[[ "$kept" == 'KESTOVANE_PROBE(STRING) = "left by the first client"' ]] \
  || { echo "FAIL: the display was reset when its last client left: $kept"; exit 1; }
echo "PASS"
