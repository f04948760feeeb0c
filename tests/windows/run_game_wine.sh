#!/bin/bash
# End-to-end test of the Windows program under Wine and its own Xvfb. Two runs:
#  1. the program starts, shows its window "Brakenfold" with a 640 x 480 client area centred
#     across the screen, has written shoot.mp3 into the Wine user's temporary folder with the bytes
#     of assets/shoot.mp3, takes a key press and keeps running, and ends with exit code 0 on Escape.
#     Meanwhile its picture, watched from outside with game_watch (Wine's windows are X windows):
#     before the first duck the range matches the Linux picture of it (range-reference.png) in
#     regions away from the duck and the flash, and the duck's spot shows no duck; a key with no
#     duck up shows no flash; the duck comes and matches the Linux duck; a key then shows the flash
#     over the backdrop, which goes again within a generous time, and the duck turns blood-marked;
#     2.5 s after the shot the range looks as before the first duck.
#  2. with a folder named shoot.mp3 in the way, start-up fails: the "Application Error" box shows
#     (the window station is a visible one, as on a desktop), the script dismisses it, and the
#     program ends with exit code 1, its error text on stderr.
# Prints one "ok"/"FAIL" line per check; the exit code says whether all passed.
# Bounds hold on a busy 2-core machine, where a Direct3D 11 frame under Wine takes 50 ms or more:
# no check needs a frame at a precise time.
#   run_game_wine.sh <wine-run.sh> <wine state folder> <brakenfold.exe> <assets/shoot.mp3>
#                    <game_watch> <range-reference.png>
set -u
wine_run=$1 state=$2 game=$3 sound=$4 watch=$5 reference=$6
if [ -z "${BF_INSIDE_XVFB:-}" ]; then
  BF_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
. "$(dirname "$0")/../support/e2e.sh"
. "$(dirname "$0")/../e2e/frames.sh"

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

# --- 1: start, window, sound file, the picture, keys, Escape ----------------------------------
# Regions of the 640 x 480 client area (WxH+X+Y), as in the Linux end-to-end test: around the
# duck's spot (its feet project to about (312, 179)), around the centre of the muzzle flash
# (about (380, 338)), and a wider box the hit duck stays in for a while. Then parts of the range
# that neither the duck nor the flash reaches: trees, sky, hills, stream and grass, barrels.
duck_box=80x48+272+136
flash_box=100x100+330+288
blood_box=140x120+242+120
backdrop_boxes="120x120+10+40 80x60+540+120 60x40+560+270 160x90+130+380 100x60+480+410"

mean_of() { awk '{ print $2 }' <<<"$1"; }
at_most() { awk -v v="$1" -v t="$2" 'BEGIN { exit !(v != "" && v <= t) }'; }
at_least() { awk -v v="$1" -v t="$2" 'BEGIN { exit !(v != "" && v >= t) }'; }
# The largest mean difference region $2 showed in a watch.
largest_mean() { awk -v r="$2" '$2 == r && $4 > most { most = $4 } END { print most + 0 }' "$1"; }
# The range in picture $1 against the Linux one, region by region (mean difference at most 0.02,
# five levels of 255: the two renderers agree that closely, and a wrong texture, colour order,
# blending or projection lies far beyond it).
check_backdrop() {
  local box delta
  for box in $backdrop_boxes; do
    delta=$(bf_delta "$reference" "$1" "$box")
    check "$2: the range at $box is the Linux one (mean difference $(mean_of "$delta"))" \
      at_most "$(mean_of "$delta")" 0.02
  done
}

stop_wine
rm -rf "$temp/shoot.mp3"
bf_clock_start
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
  # The sound file is written just before the countdown to the first duck (5 to 7.5 s) starts.
  written=$(stat -c %.6Y "$temp/shoot.mp3" 2>/dev/null || echo 0.0)
  sound_ms=$(bf_us_to_ms "${written/./}")

  # The range before the first duck: its first picture, taken well inside the countdown.
  "$watch" first-frame Brakenfold 30000 >"$logs/start.txt"
  bf_grab "$wid" "$logs/range.ppm"
  range_ms=$(bf_ms)
  check "the range is grabbed before the first duck can come ($((range_ms - sound_ms)) ms into the countdown)" \
    test $((range_ms - sound_ms)) -lt 4800
  check_backdrop "$logs/range.ppm" "before the first duck"
  delta=$(bf_delta "$reference" "$logs/range.ppm" $duck_box)
  check "before the first duck its spot shows none (mean difference from the Linux duck $(mean_of "$delta"))" \
    at_least "$(mean_of "$delta")" 0.05

  # A key with no duck up fires nothing: no flash.
  xdotool windowfocus "$wid" 2>/dev/null
  sleep 0.2
  watch_start "$logs/early.txt" 800 $flash_box
  xdotool key a
  wait $watcher
  check "a key with no duck up shows no flash ($(grep -vc '^ready' "$logs/early.txt") changes)" \
    test "$(grep -vc '^ready' "$logs/early.txt")" = 0
  check "a key press is taken and the program runs on" kill -0 $pid

  # The duck: its spot watched until it differs strongly from the empty range; the countdown
  # ends by 7.5 s, a loaded machine only makes the duck later.
  watch_start "$logs/duck.txt" $((sound_ms + 15000 - $(bf_ms))) $duck_box
  while kill -0 $watcher 2>/dev/null && [ -z "$(first_on "$logs/duck.txt" 0 0.03)" ]; do sleep 0.05; done
  kill $watcher 2>/dev/null
  wait $watcher 2>/dev/null
  duck_us=$(first_on "$logs/duck.txt" 0 0.03)
  check "a duck comes ($([ -n "$duck_us" ] && echo "$(($(bf_us_to_ms "$duck_us") - sound_ms)) ms into the countdown" || echo none))" \
    test -n "$duck_us"
fi
if [ -n "$wid" ] && [ -n "${duck_us:-}" ]; then
  sleep 0.3  # a frame or two: the first picture with the duck may still be on its way
  bf_grab "$wid" "$logs/duck.ppm"
  delta=$(bf_delta "$reference" "$logs/duck.ppm" $duck_box)
  check "the duck stands where the Linux duck stands, head to the right (mean difference $(mean_of "$delta"))" \
    at_most "$(mean_of "$delta")" 0.02

  # The shot, watched closely: the flash and the blood-marked duck.
  watch_start "$logs/shot.txt" 2500 $flash_box $blood_box
  press=$(bf_ms)
  xdotool key a
  wait $watcher
  duck_red=$(awk '/^ready/ { print $4 }' "$logs/shot.txt")
  flash_us=$(first_on "$logs/shot.txt" 0 0.02)
  check "the flash shows after the key press$([ -n "$flash_us" ] && echo " ($(($(bf_us_to_ms "$flash_us") - press)) ms)")" \
    test -n "$flash_us"
  if [ -n "$flash_us" ]; then
    # Blended over the backdrop: as strong, at its brightest, as in the Linux picture of it.
    linux_flash=$(mean_of "$(bf_delta "$reference" "$logs/range.ppm" $flash_box)")
    wine_flash=$(largest_mean "$logs/shot.txt" 0)
    check "the flash changes its box as much as on Linux (mean $wine_flash, Linux $linux_flash)" \
      at_least "$wine_flash" "$(awk -v l="$linux_flash" 'BEGIN { print l * 0.7 }')"
    gone_us=$(first_off "$logs/shot.txt" 0 "$flash_us")
    check "the flash is gone again within 2.5 s$([ -n "$gone_us" ] && echo " ($(($(bf_us_to_ms "$gone_us") - press)) ms after the press)")" \
      test -n "$gone_us"
  fi
  hit_red=$(most_red "$logs/shot.txt" 1 $((bf_t0 + (press + 1500) * 1000)))
  check "the shot duck turns blood-marked ($duck_red blood-red pixels before, $hit_red after)" \
    test "${duck_red:-99}" -le 5 -a "$hit_red" -ge 30

  # Flash gone, duck gone: the range as before the first duck.
  sleep "$(awk -v s=$((press + 2500 - $(bf_ms))) 'BEGIN { printf "%.3f", (s > 0 ? s / 1000 : 0) }')"
  bf_grab "$wid" "$logs/after.ppm"
  delta=$(bf_delta "$logs/range.ppm" "$logs/after.ppm")
  check "2.5 s after the shot the range is as before the first duck (max mean $delta)" \
    at_most "$(mean_of "$delta")" 0.005
fi
[ -n "$wid" ] && press "$wid" Escape
bf_wait_for_exit $pid 150 >"$logs/exit.txt"  # in this shell: the program is its child
result=$(paste -sd" " "$logs/exit.txt")
check "Escape ends the program with exit code 0 ($result)" test "$result" = "exit 0"
# Once a duck is up the player opens the sound, and Wine's sound driver looks for ALSA's MIDI
# sequencer, which a machine without a sound card lacks; the ALSA library says so on stderr.
# That line is Wine's, not the program's.
grep -v '^ALSA lib .*snd_seq_hw_open.*/dev/snd/seq' "$logs/err1.txt" >"$logs/own1.txt"
check "nothing is reported on stderr" test ! -s "$logs/own1.txt"
[ -s "$logs/own1.txt" ] && sed 's/^/  stderr: /' "$logs/own1.txt"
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
