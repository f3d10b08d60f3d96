# The one way the scripts and tests start an Xvfb display of their own. Source it, then:
#   start_xvfb <folder>   starts the server, exports DISPLAY and sets xvfb_pid; the folder
#                         receives its display number and its log (xvfb.log)
# Without the server resets whenever its last client leaves, and a client that
# connects at that moment is refused ("Cannot open display"): a probe that leaves just
# before the launcher connects, or a launcher that restarts itself, meets that moment.
# Several servers started at once may pick the same number, and all but one then end:
# such a start is tried again.
start_xvfb() {
  local folder=$1 attempt deadline
  for attempt in 1 2 3; do
    : >"$folder/display"
    Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$folder/display" 2>"$folder/xvfb.log" &
    xvfb_pid=$!
    # It writes its number once it is ready, or ends; the limit is for one that hangs, far
    # above what a busy machine takes.
    deadline=$((SECONDS + 60))
    while [[ ! -s "$folder/display" ]] && kill -0 "$xvfb_pid" 2>/dev/null && (( SECONDS < deadline )); do
      sleep 0.1
    done
    if [[ -s "$folder/display" ]] && kill -0 "$xvfb_pid" 2>/dev/null; then
      export DISPLAY=":$(head -n 1 "$folder/display")"
      return 0
    fi
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  done
  xvfb_pid=""
  return 1
}
