#!/bin/bash
# Plays one round of the real game under its own Xvfb and prints what it saw as "name value"
# lines for the end-to-end test to check. Times are milliseconds since the program was started;
# image differences are "max mean" per channel, 0..1.
#   run_game.sh <brakenfold> <private folder>
# The folder becomes the game's temporary folder and receives the audio SDL's disk driver writes
# (audio.raw) and the grabbed frames.
set -u
game=$1 dir=$2
if [ -z "${BF_INSIDE_XVFB:-}" ]; then
  BF_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
. "$(dirname "$0")/frames.sh"
export TMPDIR=$dir SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$dir/audio.raw
# Around the spot where the duck stands (its feet project to about (312, 179)).
duck_box=80x48+272+136

audio_bytes() { stat -c %s "$dir/audio.raw" 2>/dev/null || echo 0; }
# Sleeps until the clock reads $1 ms.
sleep_until() {
  local left=$(($1 - $(bf_ms)))
  [ $left -gt 0 ] && sleep "$(awk -v l=$left 'BEGIN { printf "%.3f", l / 1000 }')"
  return 0
}
# Keeps the larger "max mean" pair member-wise in the named variable.
keep_larger() {
  local -n pair=$1
  pair=$(awk -v a="$pair" -v b="$2" 'BEGIN {
    split(a, x, " "); split(b, y, " ");
    printf "%s %s", (y[1] > x[1] ? y[1] : x[1]), (y[2] > x[2] ? y[2] : x[2]) }')
}
# Blood-red pixels around the duck (the live duck has none).
red_pixels() {
  convert "$1" -crop 120x80+252+120 +repage -fx '(r > 0.55 && g < 0.3 && b < 0.3) ? 1 : 0' \
    -format '%[fx:round(mean * w * h)]' info: 2>/dev/null
}
mean_of() { awk '{ print $2 }' <<<"$1"; }
at_least() { awk -v v="$1" -v t="$2" 'BEGIN { exit !(v >= t) }'; }

bf_clock_start
"$game" >"$dir/game.log" 2>&1 &
pid=$!

wid=$(bf_find_window 30)
echo "window ${wid:-none}"
if [ -n "$wid" ]; then
  echo "window_ms $(bf_ms)"
  info=$(xwininfo -id "$wid")
  echo "left $(awk '/Absolute upper-left X/ {print $4}' <<<"$info")"
  echo "top $(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")"
  echo "width $(awk '/^ *Width:/ {print $2}' <<<"$info")"
  echo "height $(awk '/^ *Height:/ {print $2}' <<<"$info")"
  echo "caption $(xdotool getwindowname "$wid")"
fi

if [ -n "$wid" ] && bf_wait_first_frame "$wid" 4500 "$dir/range.ppm"; then
  echo "range_ms $(bf_ms)"
  # Until 4.8 s nothing may change: the first duck is due 5 s after the window was created at
  # the earliest. A key and a click with no duck up must not fire either.
  early="0 0" frames=0 pressed=""
  while [ "$(bf_ms)" -lt 4600 ]; do
    if [ -z "$pressed" ] && [ "$(bf_ms)" -ge 2000 ]; then
      xdotool mousemove --window "$wid" 500 100 click 1 key a
      pressed=1
    fi
    bf_grab "$wid" "$dir/early.ppm"
    [ "$(bf_ms)" -lt 4800 ] || break
    keep_larger early "$(bf_delta "$dir/range.ppm" "$dir/early.ppm")"
    frames=$((frames + 1))
  done
  echo "early_frames $frames"
  echo "early_delta $early"

  # The duck: the first grab whose duck box differs strongly from the empty range.
  sleep_until 4800
  seen=""
  deadline=$(($(bf_ms) + 12000))
  while [ "$(bf_ms)" -lt $deadline ]; do
    bf_grab "$wid" "$dir/duck.ppm"
    at=$(bf_ms)
    delta=$(bf_delta "$dir/range.ppm" "$dir/duck.ppm" $duck_box)
    if at_least "$(mean_of "$delta")" 0.03; then seen=$at; break; fi
    sleep 0.05
  done
fi

if [ -n "${seen:-}" ]; then
  echo "duck_ms $seen"
  echo "duck_delta $delta"
  # An unshot duck stands still.
  sleep 0.6
  bf_grab "$wid" "$dir/still.ppm"
  echo "still_delta $(bf_delta "$dir/duck.ppm" "$dir/still.ppm" $duck_box)"

  # The shot. The audio written before the press cannot hold the shot.
  press_bytes=$(audio_bytes)
  press=$(bf_ms)
  xdotool key a
  echo "press_ms $press"
  echo "press_audio_bytes $press_bytes"
  # A burst of grabs, looked at afterwards so that they come close together.
  for i in 1 2 3 4 5 6 7 8; do
    bf_grab "$wid" "$dir/hit$i.ppm"
    hit_at[i]=$(bf_ms)
    [ $((hit_at[i] - press)) -ge 700 ] && break
  done
  for j in $(seq "$i"); do
    delta=$(bf_delta "$dir/duck.ppm" "$dir/hit$j.ppm" $duck_box)
    if at_least "$(mean_of "$delta")" 0.02; then
      echo "hit_after_ms $((hit_at[j] - press))"
      echo "hit_delta $delta"
      echo "hit_red_pixels $(red_pixels "$dir/hit$j.ppm")"
      break
    fi
  done
  echo "duck_red_pixels $(red_pixels "$dir/duck.ppm")"

  # Flash gone, duck gone: the range looks as before the first duck.
  sleep_until $((press + 2500))
  bf_grab "$wid" "$dir/after.ppm"
  echo "after_delta $(bf_delta "$dir/range.ppm" "$dir/after.ppm")"

  # Enough audio to see the sound stop 3 s after the shot and stay stopped: 4.5 s of 44.1 kHz
  # 16-bit stereo past the press, the disk driver writing at about the pace of real time.
  want=$((press_bytes + 4500 * 44100 * 4 / 1000))
  deadline=$((press + 12000))
  while [ "$(audio_bytes)" -lt $want ] && [ "$(bf_ms)" -lt $deadline ]; do sleep 0.1; done
fi

if [ -n "$wid" ]; then
  xdotool key Escape
fi
# The program must end by itself; one that does not is killed and reported.
for _ in $(seq 150); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill "$pid"
  echo "hung"
fi
wait "$pid"
echo "exit $?"
