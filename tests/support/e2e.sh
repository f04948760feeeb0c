# Shell helpers for the end-to-end scripts; source this file.

# Prints where an X window is and what it is called, as "name value" lines for a test to read:
# left, top, width, height (of the client area) and caption.
bf_report_window() {
  local info
  info=$(xwininfo -id "$1")
  echo "left $(awk '/Absolute upper-left X/ {print $4}' <<<"$info")"
  echo "top $(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")"
  echo "width $(awk '/^ *Width:/ {print $2}' <<<"$info")"
  echo "height $(awk '/^ *Height:/ {print $2}' <<<"$info")"
  echo "caption $(xdotool getwindowname "$1")"
}

# Waits up to $2 tenths of a second for process $1 to end by itself; one that does not is
# killed (forcibly if it ignores SIGTERM) and reported as "hung". Then prints "exit <code>".
bf_wait_for_exit() {
  local pid=$1 tenths=$2
  for _ in $(seq "$tenths"); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    sleep 1
    kill -9 "$pid" 2>/dev/null
    echo "hung"
  fi
  local code=0
  wait "$pid" || code=$?
  echo "exit $code"
}
