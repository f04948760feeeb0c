#!/bin/bash
# Runs the demo program under its own Xvfb and plays one scenario against its window; prints
# what it saw as "name value" lines for the end-to-end test to check.
#   run_demo.sh <demo> <send_close> escape|close
set -u
demo=$1 send_close=$2 scenario=$3
if [ -z "${BF_INSIDE_XVFB:-}" ]; then
  BF_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
. "$(dirname "$0")/../support/e2e.sh"
export SDL_AUDIODRIVER=dummy
out=$(mktemp)
"$demo" >"$out" 2>/dev/null &
pid=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Brakenfold demo$' | head -n1)
echo "window ${wid:-none}"
if [ -n "$wid" ]; then
  bf_report_window "$wid"
  case $scenario in
    escape)
      xdotool windowfocus --sync "$wid"
      xdotool mousemove --window "$wid" 100 50 click 3
      xdotool key --delay 50 a Tab Escape
      ;;
    close)
      "$send_close" "$wid"
      ;;
  esac
fi
bf_wait_for_exit "$pid" 100
sed 's/^/said /' "$out"
rm -f "$out"
