#!/usr/bin/env bash
# The real launcher against the sample content server on 127.0.0.1:6500, in an Xvfb display
# of its own, when the page's web process is killed (as an out-of-memory kill or a crash of
# the web engine ends it): at the wait for Play Now, during the runtime download, while the
# game runs, three times in a row, and a third time while the game starts.
#   web_process_test.sh <build folder> <artifact folder>
set -euo pipefail
build=$1
artifacts=$2

for tool in Xvfb xwininfo xdotool import convert pgrep; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
source "$(dirname "$0")/../../scripts/xvfb.sh"
source "$(dirname "$0")/../../scripts/window-probe.sh"

launcher="$build/src/main/kestovane"
server="$build/samples/content_server/kestovane-sample-server"
for tool in "$launcher" "$server"; do
  [[ -x "$tool" ]] || { echo "FAIL: missing $tool"; exit 1; }
done

rm -rf "$artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
xvfb_pid=""
server_pid=""
launcher_pid=""
road=""
log=/dev/null
err=/dev/null
stop_launcher() {
  [[ -n $launcher_pid ]] || return 0
  kill -9 "$launcher_pid" 2>/dev/null || true
  wait "$launcher_pid" 2>/dev/null || true
  launcher_pid=""
}
stop_server() {
  [[ -n $server_pid ]] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
cleanup() {
  stop_launcher
  stop_server
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($road): $*"
  echo "--- launcher output (last lines)"; tail -n 30 "$log" 2>/dev/null || true
  echo "--- launcher errors (last lines)"; tail -n 30 "$err" 2>/dev/null || true
  exit 1
}
wait_for() {  # wait_for <seconds> <description> <command...>
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq $((seconds * 10))); do
    "$@" && return 0
    [[ -z $launcher_pid ]] || running "$launcher_pid" || fail "the launcher ended (while waiting for $what)"
    sleep 0.1
  done
  fail "timed out waiting for $what"
}

start_xvfb "$work" || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }

start_server() {  # start_server [more options]: the sample server on the default build's port
  "$server" --port 6500 --assets "$build/sample-content/assets" \
    --game "$build/sample-game/game-pack.scrambled" \
    --runtime "$build/standin-runtime/standin-jre-linux-x64.tar.gz" \
    --jvm-arg -Xms64M --jvm-arg -Xmx256M --jvm-arg "-Dkestovane.sample.record=$work/recorded-version.txt" \
    "$@" >"$artifacts/$road.server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1200); do
    grep -q "listening on" "$artifacts/$road.server.log" && return 0
    running "$server_pid" || break
    sleep 0.1
  done
  fail "the sample server did not listen: $(cat "$artifacts/$road.server.log")"
}

# A home of its own per name, kept across roads so that a runtime unpacked once is found again.
start_launcher() {  # start_launcher <home name>
  local home="$work/$1"
  mkdir -p "$home/data" "$home/cache"
  rm -f "$work/recorded-version.txt"
  log="$artifacts/$road.log"
  err="$artifacts/$road.err"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    "$launcher" debug >"$log" 2>"$err" &
  launcher_pid=$!
  wait_for 300 "the launcher window" window_shown
  window=$(window_line)
  id=$(awk '{print $1}' <<<"$window")
  read -r x y < <(sed -E 's/.* 765x460\+(-?[0-9]+)\+(-?[0-9]+).*/\1 \2/' <<<"$window")
  wait_for 300 "the page to ask for the state" page_asked 1
}
window_shown() { [[ -n "$(window_line)" ]]; }
log_count() { grep -c -- "$1" "$log" || true; }
page_asked() { (( $(log_count 'Page command get_app_state') >= $1 )); }
loaded() { grep -q 'Libraries: ' "$log"; }

# The page's web process: a descendant of the launcher.
web_process() {
  local pending=("$launcher_pid") pid child
  while [[ ${#pending[@]} -gt 0 ]]; do
    pid=${pending[0]}
    pending=("${pending[@]:1}")
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
      if tr '\0' ' ' <"/proc/$child/cmdline" 2>/dev/null | grep -q WebKitWebProcess; then
        echo "$child"
        return 0
      fi
      pending+=("$child")
    done
  done
  return 1
}
new_web_process() {  # new_web_process <old pid>
  local pid
  pid=$(web_process) || return 1
  [[ $pid != "$1" ]]
}
kill_web_process() {
  local pid
  pid=$(web_process) || fail "no web process under the launcher"
  kill -9 "$pid"
  killed=$pid
}

gold() {  # gold <r> <g> <b>: the page's gold, not its greyed form
  (( $1 >= 180 && $2 >= 130 && $3 <= 170 && $1 - $3 >= 60 ))
}
# Play Now can be pressed and the progress bar stands full at its right end: the page shows
# loading done.
shows_loaded() {
  local shot="$artifacts/$road.png" r g b
  import -window root "$shot" 2>/dev/null || return 1
  read -r r g b < <(pixel "$shot" $((x + 595)) $((y + 412)))
  gold "$r" "$g" "$b" || return 1
  read -r r g b < <(pixel "$shot" $((x + 540)) $((y + 424)))
  gold "$r" "$g" "$b"
}
# The page comes back: the warning, a new web process, the new document asking where things
# stand.
comes_back() {  # comes_back <asks before the kill>
  wait_for 300 "a new web process" new_web_process "$killed"
  grep -q "\[WARN\]\[kestovane::shell\] The page's web process ended (crashed); loading the page again" "$log" \
    || fail "no warning about the web process"
  wait_for 300 "the new page to ask for the state" page_asked $(($1 + 1))
}
play_now() {
  xdotool mousemove --window "$id" 667 418 click 1
  wait_for 300 "the sample game" test -s "$work/recorded-version.txt"
}
no_sanitizer_report() {
  if grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$err"; then
    fail "the sanitizers reported an error"
  fi
}

# 1. At the wait for Play Now: the page comes back loaded, and Play Now starts the game.
road=at-the-wait
start_server
start_launcher home
wait_for 300 "the end of loading" loaded
wait_for 300 "the page to show loading done" shows_loaded
asked=$(log_count 'Page command get_app_state')
kill_web_process
comes_back "$asked"
wait_for 300 "the page to show loading done again" shows_loaded
play_now
no_sanitizer_report
echo "PASS: $road"

# 2. While the game runs: the launcher and its game stay, and nothing is loaded again.
road=game-runs
window_hidden() { ! xwininfo -id "$id" | grep -q "Map State: IsViewable"; }
wait_for 300 "the launcher window to hide under the game" window_hidden
kill_web_process
wait_for 300 "the warning about the web process" \
  grep -q "\[WARN\]\[kestovane::shell\] The page's web process ended (crashed); the page is not loaded again while the game runs" \
  "$log" 2>/dev/null
sleep 5
running "$launcher_pid" || fail "the launcher ended with the web process under the game"
grep -q '\[ERROR\]\[kestovane::shell\]' "$log" && fail "an Error line about the web process"
no_sanitizer_report
echo "PASS: $road"
stop_launcher
stop_server

# 3. During the runtime download, which the server hands out slowly: the page comes back and
#    ends on loading done.
road=during-loading
start_server --piece-delay 15
start_launcher slow-home
wait_for 300 "the runtime download" grep -q "Downloading java archive" "$log"
loaded && fail "loading ended before the web process was killed"
asked=$(log_count 'Page command get_app_state')
kill_web_process
comes_back "$asked"
wait_for 300 "the end of loading" loaded
wait_for 300 "the page to show loading done" shows_loaded
no_sanitizer_report
echo "PASS: $road"
stop_launcher

# 4. Three ends in a row: the launcher gives up with an Error line and a status that says so.
road=three-ends
start_launcher home
for _ in 1 2; do
  asked=$(log_count 'Page command get_app_state')
  kill_web_process
  comes_back "$asked"
done
kill_web_process
for _ in $(seq 1200); do
  running "$launcher_pid" || break
  sleep 0.1
done
running "$launcher_pid" && fail "the launcher still runs two minutes after the third end of its web process"
status=0
wait "$launcher_pid" || status=$?
launcher_pid=""
(( status != 0 )) || fail "the launcher ended with status 0"
grep -q "\[ERROR\]\[kestovane::shell\] The page's web process ended (crashed), 3 times within 60 seconds; ending the launcher" \
  "$log" || fail "no Error line about the ends"
no_sanitizer_report
echo "PASS: $road (status $status)"
stop_server

# 5. Two ends, then Play Now, then a third end while the game starts in the launcher's own
#    process (its frame held until the test lets it be made, so the window is not hidden
#    yet): the page comes back, the game starts, and the launcher never ends under it.
road=game-starting
release="$work/release-the-game"
rm -f "$release"
start_server --jvm-arg "-Dkestovane.sample.hold=$release"
start_launcher home
wait_for 300 "the end of loading" loaded
for _ in 1 2; do
  asked=$(log_count 'Page command get_app_state')
  kill_web_process
  comes_back "$asked"
done
wait_for 300 "the page to show loading done" shows_loaded
xdotool mousemove --window "$id" 667 418 click 1
wait_for 300 "the game's start" grep -q "Initializing Java Runtime..." "$log"
asked=$(log_count 'Page command get_app_state')
kill_web_process
comes_back "$asked"
window_hidden && fail "the window hid before the game's frame was let be made"
(( $(log_count "The page's web process ended (crashed); loading the page again") == 3 )) \
  || fail "the third end was not met by loading the page again"
touch "$release"
wait_for 300 "the sample game" test -s "$work/recorded-version.txt"
wait_for 300 "the launcher window to hide under the game" window_hidden
grep -q '\[ERROR\]\[kestovane::shell\]' "$log" && fail "an Error line about the web process"
no_sanitizer_report
echo "PASS: $road"
stop_server
