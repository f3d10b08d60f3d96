#!/usr/bin/env bash
# The real launcher in an Xvfb display of its own: the window's size, place and hints,
# and, with no server to load from, the page ending on the error panel with Play Now
# disabled; the last screenshot is kept as a test artifact.
#   window_test.sh <launcher> <artifact folder>
set -euo pipefail
launcher=$1
artifacts=$2

for tool in Xvfb xwininfo xprop import convert; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
source "$(dirname "$0")/../../scripts/xvfb.sh"
source "$(dirname "$0")/../../scripts/window-probe.sh"

work=$(mktemp -d)
xvfb_pid=""
launcher_pid=""
cleanup() {
  [[ -n "$launcher_pid" ]] && kill "$launcher_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- launcher output"; cat "$work/out" 2>/dev/null || true
  echo "--- launcher errors"; tail -n 40 "$work/err" 2>/dev/null || true
  exit 1
}
# Until the command succeeds, while the launcher runs; 1 after <seconds>. The limits only end
# a wait for what never comes: a launcher built with the sanitizers takes many times as long
# on a busy machine as here.
wait_for() {  # wait_for <seconds> <command...>
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    running "$launcher_pid" || fail "the launcher ended early"
    (( SECONDS < deadline )) || return 1
    sleep 0.1
  done
}

start_xvfb "$work" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"

# A home of its own, so that nothing of the run lands in the user's folders.
mkdir -p "$work/home/data" "$work/home/cache"
HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" \
  "$launcher" debug >"$work/out" 2>"$work/err" &
launcher_pid=$!
started=$SECONDS

window_shown() { [[ -n "$(window_line)" ]]; }
wait_for 300 window_shown || fail "no 765x460 window titled Kestovane: $(xwininfo -root -tree | grep -i kestovane)"
wait_for 300 grep -q 'Page command get_app_state' "$work/out" || fail "the page never asked for the state"

window=$(window_line)
id=$(awk '{print $1}' <<<"$window")
read -r x y < <(sed -E 's/.* 765x460\+(-?[0-9]+)\+(-?[0-9]+).*/\1 \2/' <<<"$window")
(( x >= 257 && x <= 258 && y >= 170 && y <= 171 )) || fail "not centred on 1280x800: at $x,$y"

# No decorations: the Motif hints ask for none.
xprop -id "$id" _MOTIF_WM_HINTS | grep -qE '= 0x2, 0x0, 0x0' || fail "decorated: $(xprop -id "$id" _MOTIF_WM_HINTS)"
# Not resizable by the user: the minimum and the maximum size are the window's size.
hints=$(xprop -id "$id" WM_NORMAL_HINTS)
grep -q 'minimum size: 765 by 460' <<<"$hints" && grep -q 'maximum size: 765 by 460' <<<"$hints" \
  || fail "resizable: $hints"
# Transparent: a visual with an alpha channel.
xwininfo -id "$id" | grep -qE 'Depth: 32' || fail "no RGBA visual: $(xwininfo -id "$id" | grep Depth)"
xprop -id "$id" WM_NAME | grep -q '"Kestovane"' || fail "title: $(xprop -id "$id" WM_NAME)"
xprop -id "$id" _NET_WM_ICON | grep -q 'Icon (32 x 32)' || fail "no 32x32 icon"
# The class that the desktop entry's StartupWMClass names.
[[ "$(xprop -id "$id" WM_CLASS)" == 'WM_CLASS(STRING) = "com.kestovane", "com.kestovane"' ]] \
  || fail "class: $(xprop -id "$id" WM_CLASS)"

# Nothing listens on the loopback endpoints of the default build, so loading fails early.
wait_for 300 grep -q '\[kestovane\] Failed to ' "$work/out" || fail "loading did not fail without a server"

# Two places of the page, relative to the window: an empty corner of the panel in the
# middle, which the error panel tints red (the news panel there is blue-grey), and the
# left end of Play Now, gold while it can be pressed and grey when disabled.
shows_stop() {  # shows_stop <screenshot>
  local r g b
  read -r r g b < <(pixel "$1" $((x + 700)) $((y + 330)))
  panel="$r $g $b"
  (( r - b >= 15 )) || return 1
  read -r r g b < <(pixel "$1" $((x + 595)) $((y + 412)))
  play="$r $g $b"
  local high=$(( r > g ? (r > b ? r : b) : (g > b ? g : b) ))
  local low=$(( r < g ? (r < b ? r : b) : (g < b ? g : b) ))
  (( high - low < 60 ))
}

mkdir -p "$artifacts"
shot="$artifacts/launcher-window.png"
shows_stop_now() {
  import -window root "$shot" || fail "no screenshot"
  shows_stop "$shot"
}
shown=yes
wait_for 300 shows_stop_now || shown=""
echo "screenshot: $shot"
[[ -n "$shown" ]] || fail "the page does not show the failure (panel $panel, Play Now ${play:-not probed})"
echo "the error panel shows $((SECONDS - started)) s after the start"
running "$launcher_pid" || fail "the launcher ended"
echo "PASS"
