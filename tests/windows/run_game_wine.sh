#!/bin/bash
# End-to-end smoke test of the Windows program under Wine and its own Xvfb. Two runs:
#  1. the program starts, shows its window "Brakenfold" with a 640 x 480 client area centred
#     across the screen, has written shoot.mp3 into the Wine user's temporary folder with the bytes
#     of assets/shoot.mp3, takes a key press and keeps running, and ends with exit code 0 on Escape;
#  2. with a folder named shoot.mp3 in the way, start-up fails: the "Application Error" box shows
#     (the window station is a visible one, as on a desktop), the script dismisses it, and the
#     program ends with exit code 1, its error text on stderr.
# Prints one "ok"/"FAIL" line per check; the exit code says whether all passed.
#   run_game_wine.sh <wine-run.sh> <wine state folder> <brakenfold.exe> <assets/shoot.mp3>
set -u
wine_run=$1 state=$2 game=$3 sound=$4
if [ -z "${BF_INSIDE_XVFB:-}" ]; then
  BF_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
. "$(dirname "$0")/../support/e2e.sh"

export WINEPREFIX=$state/prefix
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
temp=$WINEPREFIX/drive_c/users/$(id -un)/Temp
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failures=0

check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}
# A program started while the last one's server still shuts down waits for Wine's services.
stop_wine() { "$wineserver" -k 2>/dev/null; "$wineserver" -w 2>/dev/null; }
# The first visible window whose name is exactly $1, within $2 seconds (a fresh prefix takes
# up to 20 s to make).
visible_window() {
  local wid
  for _ in $(seq $(($2 * 10))); do
    wid=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$wid" ] && { echo "$wid"; return 0; }
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
value_of() { awk -v k="$1" '$1 == k { $1 = ""; sub(/^ /, ""); print }' <<<"$2"; }
press() {  # press <window> <key>: to the window, which has the keyboard without a window manager
  xdotool windowfocus "$1" 2>/dev/null
  sleep 0.2
  xdotool key "$2"
}

[ -x "$game" ] || { echo "FAIL - no program at $game (build the brakenfold target)"; exit 1; }

# --- 1: start, window, sound file, a key, Escape -----------------------------------------------
stop_wine
rm -rf "$temp/shoot.mp3"
"$wine_run" "$state" "$game" >"$logs/out1.txt" 2>"$logs/err1.txt" &
pid=$!
wid=$(visible_window Brakenfold 60)
check "the window \"Brakenfold\" is shown" test -n "$wid"
if [ -n "$wid" ]; then
  report=$(bf_report_window "$wid")
  check "its client area is 640 x 480 ($(value_of width "$report") x $(value_of height "$report"))" \
    test "$(value_of width "$report")x$(value_of height "$report")" = 640x480
  screen_width=$(xwininfo -root | awk '/^ *Width:/ { print $2 }')
  left=$(value_of left "$report")
  check "it is centred across the screen (left edge $left of $screen_width)" \
    test $(((2 * left + 640 - screen_width) ** 2)) -le 4
  check "shoot.mp3 in the Temp folder has the bytes of assets/shoot.mp3" cmp -s "$temp/shoot.mp3" "$sound"
  press "$wid" a
  sleep 1
  check "a key press is taken and the program runs on" kill -0 $pid
  press "$wid" Escape
fi
bf_wait_for_exit $pid 150 >"$logs/exit.txt"  # in this shell: the program is its child
result=$(paste -sd" " "$logs/exit.txt")
check "Escape ends the program with exit code 0 ($result)" test "$result" = "exit 0"
check "nothing is reported on stderr" test ! -s "$logs/err1.txt"
[ -s "$logs/err1.txt" ] && sed 's/^/  stderr: /' "$logs/err1.txt"
stop_wine

# --- 2: the temporary folder cannot take the file ----------------------------------------------
rm -rf "$temp/shoot.mp3"
mkdir -p "$temp/shoot.mp3"
"$wine_run" "$state" "$game" >"$logs/out2.txt" 2>"$logs/err2.txt" &
pid=$!
box=$(visible_window "Application Error" 60)
check "the \"Application Error\" box is shown" test -n "$box"
check "the game's window never shows" test -z "$(xdotool search --onlyvisible --name '^Brakenfold$' 2>/dev/null)"
[ -n "$box" ] && press "$box" Return
bf_wait_for_exit $pid 150 >"$logs/exit.txt"  # in this shell: the program is its child
result=$(paste -sd" " "$logs/exit.txt")
check "the program ends with exit code 1 ($result)" test "$result" = "exit 1"
line1=$(sed -n 1p "$logs/err2.txt" | tr -d '\r')
line2=$(sed -n 2p "$logs/err2.txt" | tr -d '\r')
check "stderr: $line1" grep -Eq '^Exception EFCreateError in module brakenfold\.exe at ([0-9A-F]{8}|[0-9A-F]{16})\.$' <<<"$line1"
check "stderr: $line2" grep -Eq '^Cannot create file "C:\\users\\[^\\]+\\Temp\\shoot\.mp3"\. .+\.$' <<<"$line2"
rmdir "$temp/shoot.mp3"
stop_wine

echo "$failures failed"
[ $failures -eq 0 ]
