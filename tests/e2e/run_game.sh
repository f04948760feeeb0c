#!/bin/bash
# Plays one round of the real game under its own Xvfb and prints what it saw as "name value"
# lines for the end-to-end test to check. Times are milliseconds since the program was started;
# image differences are "max mean" per channel, 0..1.
#   run_game.sh <brakenfold> <game_watch> <private folder>
# The folder becomes the game's temporary folder and receives the audio that SDL's disk driver
# writes (audio.raw) and the grabbed frames.
set -u
game=$1 watch=$2 dir=$3
if [ -z "${BF_INSIDE_XVFB:-}" ]; then
  BF_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
. "$(dirname "$0")/frames.sh"
. "$(dirname "$0")/../support/e2e.sh"
export TMPDIR=$dir SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$dir/audio.raw
# Around the spot where the duck stands (its feet project to about (312, 179)), around the
# centre of the muzzle flash (about (380, 338)), and a wider box the hit duck stays in for a while.
duck_box=80x48+272+136
flash_box=100x100+330+288
blood_box=140x120+242+120

audio_bytes() { stat -c %s "$dir/audio.raw" 2>/dev/null || echo 0; }
sleep_until() {  # until the clock reads $1 ms
  local left=$(($1 - $(bf_ms)))
  [ $left -gt 0 ] && sleep "$(awk -v l=$left 'BEGIN { printf "%.3f", l / 1000 }')"
  return 0
}
# Keeps the larger "max mean" pair, member by member, in the named variable.
keep_larger() {
  local -n pair=$1
  pair=$(awk -v a="$pair" -v b="$2" 'BEGIN {
    split(a, x, " "); split(b, y, " ");
    printf "%s %s", (y[1] > x[1] ? y[1] : x[1]), (y[2] > x[2] ? y[2] : x[2]) }')
}
mean_of() { awk '{ print $2 }' <<<"$1"; }
at_least() { awk -v v="$1" -v t="$2" 'BEGIN { exit !(v >= t) }'; }

bf_clock_start
"$game" >"$dir/game.log" 2>&1 &
pid=$!

"$watch" first-frame Brakenfold 30000 >"$dir/start.txt"
wid=$(awk '/^mapped/ { print $3 }' "$dir/start.txt")
echo "window ${wid:-none}"
if [ -n "$wid" ]; then
  echo "window_ms $(bf_us_to_ms "$(awk '/^mapped/ { print $2 }' "$dir/start.txt")")"
  bf_report_window "$wid"
fi
frame_us=$(awk '/^frame/ { print $2 }' "$dir/start.txt")
# The sound file is written while the window is created, just before the first duck is
# scheduled: its time is when the countdown to the first duck started, give or take a few ms.
if [ -f "$dir/shoot.mp3" ]; then
  written=$(stat -c %.6Y "$dir/shoot.mp3")
  sound_ms=$(bf_us_to_ms "${written/./}")
  echo "sound_file_ms $sound_ms"
fi

if [ -n "$frame_us" ] && [ -n "${sound_ms:-}" ]; then
  echo "range_ms $(bf_us_to_ms "$frame_us")"
  bf_grab "$wid" "$dir/range.ppm"
  # Until 4.8 s into the countdown nothing may change. A key and a click with no duck up must
  # not fire: no flash. (The flash box is well away from the duck's spot.)
  if [ $(($(bf_ms) + 1000)) -lt $((sound_ms + 4800)) ]; then
    watch_start "$dir/early.txt" 600 $flash_box
    xdotool mousemove --window "$wid" 500 100 click 1 key a
    wait $watcher
    echo "early_flash_changes $(grep -vc '^ready' "$dir/early.txt")"
  fi
  early="0 0" frames=0
  while [ "$(bf_ms)" -lt $((sound_ms + 4600)) ]; do
    bf_grab "$wid" "$dir/early.ppm"
    [ "$(bf_ms)" -lt $((sound_ms + 4800)) ] || break
    keep_larger early "$(bf_delta "$dir/range.ppm" "$dir/early.ppm")"
    frames=$((frames + 1))
  done
  echo "early_frames $frames"
  echo "early_delta $early"

  # The duck: watched from 4.8 s into the countdown, when its duck box first differs strongly
  # from the empty range; then a grab of it.
  sleep_until $((sound_ms + 4800))
  seen=""
  watch_start "$dir/duck.txt" $((15000 - 4800)) $duck_box
  while kill -0 $watcher 2>/dev/null && [ -z "$(first_on "$dir/duck.txt" 0 0.03)" ]; do sleep 0.05; done
  kill $watcher 2>/dev/null
  wait $watcher 2>/dev/null
  duck_us=$(first_on "$dir/duck.txt" 0 0.03)
  if [ -n "$duck_us" ]; then
    seen=$(bf_us_to_ms "$duck_us")
    bf_grab "$wid" "$dir/duck.ppm"
    delta=$(bf_delta "$dir/range.ppm" "$dir/duck.ppm" $duck_box)
  fi
fi

if [ -n "${seen:-}" ]; then
  echo "duck_ms $seen"
  echo "duck_delta $delta"
  # An unshot duck stands still.
  sleep 0.6
  bf_grab "$wid" "$dir/still.ppm"
  echo "still_delta $(bf_delta "$dir/duck.ppm" "$dir/still.ppm" $duck_box)"

  # The shot, watched closely: the duck's spot, the flash, and the blood marks around the duck
  # (region 2; the live duck in the reference has none). Nothing else grabs the screen meanwhile.
  # The audio written before the press cannot hold the shot.
  watch_start "$dir/shot.txt" 1000 $duck_box $flash_box $blood_box
  echo "duck_red_pixels $(awk '/^ready/ { print $5 }' "$dir/shot.txt")"
  press_bytes=$(audio_bytes)
  press=$(bf_ms)
  xdotool key a
  wait $watcher
  echo "press_ms $press"
  echo "press_audio_bytes $press_bytes"
  hit_us=$(first_on "$dir/shot.txt" 0 0.005)
  [ -n "$hit_us" ] && echo "hit_after_ms $(($(bf_us_to_ms "$hit_us") - press))"
  # Caught while the falling duck is still near its spot.
  echo "hit_red_pixels $(most_red "$dir/shot.txt" 2 $((bf_t0 + (press + 700) * 1000)))"
  flash_us=$(first_on "$dir/shot.txt" 1 0.02)
  if [ -n "$flash_us" ]; then
    echo "flash_after_ms $(($(bf_us_to_ms "$flash_us") - press))"
    gone_us=$(first_off "$dir/shot.txt" 1 "$flash_us")
    [ -n "$gone_us" ] && echo "flash_gone_after_ms $(($(bf_us_to_ms "$gone_us") - press))"
  fi

  # Flash gone, duck gone: the range looks as before the first duck.
  sleep_until $((press + 2500))
  bf_grab "$wid" "$dir/after.ppm"
  echo "after_delta $(bf_delta "$dir/range.ppm" "$dir/after.ppm")"

  # The sound is stopped 3 s after the shot; by 4 s the driver has written all it will of it.
  sleep_until $((press + 4000))
fi

[ -n "$wid" ] && xdotool key Escape
bf_wait_for_exit "$pid" 150
