#!/bin/bash
# Reports, for the real game under Xvfb:
#   start-up: time from starting the program to its window being mapped and to the first picture
#     in it, over 5 runs (median and max);
#   idle CPU: CPU time (user + system, all threads) over 20 s while a duck is up and no timer
#     runs, as % of one core.
#   startup_and_idle.sh <build folder> [screenshot.png]
#   startup_and_idle.sh --against <other build folder> <build folder> [runs, default 10]
# With a second argument, also saves the client area, taken during the idle run with the duck
# up, as that PNG file. With --against, only start-up, of both builds in turn (other, this,
# other, ...) so that a change in the machine's load falls on both alike, and this one against
# the other in per cent.
set -eu
if [ -z "${BF_INSIDE_XVFB:-}" ]; then
  BF_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
against=""
if [ "$1" = --against ]; then
  against=$(cd "$2" && pwd)
  shift 2
fi
build=$(cd "$1" && pwd)
shot=""
runs=5
if [ -n "$against" ]; then runs=${2:-10}; else shot=${2:+$(realpath -m "$2")}; fi
. "$(dirname "$0")/../../tests/e2e/frames.sh"
game=$build/brakenfold
watch=$build/tests/game_watch
idle_s=20
for b in $build $against; do
  [ -x "$b/brakenfold" ] && [ -x "$b/tests/game_watch" ] ||
    { echo "build the targets brakenfold and game_watch in $b first" >&2; exit 2; }
done

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export TMPDIR=$dir SDL_AUDIODRIVER=dummy

# Starts the game (of build $1, by default this one) and waits for its first picture; sets pid,
# mapped_ms and frame_ms.
start_game() {
  bf_clock_start
  "${1:-$build}/brakenfold" >/dev/null 2>&1 &
  pid=$!
  "$watch" first-frame Brakenfold 60000 >"$dir/start.txt"
  mapped_ms=$(bf_us_to_ms "$(awk '/^mapped/ { print $2 }' "$dir/start.txt")")
  frame_ms=$(bf_us_to_ms "$(awk '/^frame/ { print $2 }' "$dir/start.txt")")
}
stop_game() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
# Median and max of the numbers on standard input.
summary() { sort -n | awk '{ v[NR] = $1 } END { printf "median %d ms, max %d ms\n", v[int((NR + 1) / 2)], v[NR] }'; }
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

if [ -n "$against" ]; then
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  : >"$dir/other" && : >"$dir/this"
  for _ in $(seq "$runs"); do
    start_game "$against"
    echo "$frame_ms" >>"$dir/other"
    stop_game
    start_game
    echo "$frame_ms" >>"$dir/this"
    stop_game
  done
  echo "first picture, $against: $(summary <"$dir/other"); runs: $(tr '\n' ' ' <"$dir/other")"
  echo "first picture, $build: $(summary <"$dir/this"); runs: $(tr '\n' ' ' <"$dir/this")"
  awk -v a="$(median "$dir/other")" -v b="$(median "$dir/this")" \
    'BEGIN { printf "median against the other build: %+.1f%%\n", (b / a - 1) * 100 }'
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# "<thread name> <ticks>" for every thread of process $1.
thread_ticks() {
  local task
  for task in /proc/"$1"/task/*; do
    echo "$(tr ' ' _ <"$task/comm") $(sed 's/.*) //' "$task/stat" | awk '{ print $12 + $13 }')"
  done
}

: >"$dir/mapped" && : >"$dir/frame"
for _ in $(seq $runs); do
  start_game
  echo "$mapped_ms" >>"$dir/mapped"
  echo "$frame_ms" >>"$dir/frame"
  stop_game
done
echo "start-up over $runs runs: window mapped $(summary <"$dir/mapped")"
echo "start-up over $runs runs: first picture $(summary <"$dir/frame")"

# The first duck comes at most 7.5 s after the window was created, which is before its first
# picture; after 8 s it is up and waits with no timer running.
start_game
sleep_s=$(awk -v f="$frame_ms" -v now="$(bf_ms)" 'BEGIN { printf "%.3f", (f + 8000 - now) / 1000 }')
awk -v s="$sleep_s" 'BEGIN { exit !(s > 0) }' && sleep "$sleep_s"
if [ -n "$shot" ]; then
  wid=$(awk '/^mapped/ { print $3 }' "$dir/start.txt")
  bf_grab "$wid" "$dir/shot.ppm"
  convert "$dir/shot.ppm" "$shot"
  echo "screenshot: $shot"
fi
hz=$(getconf CLK_TCK)
t0=$(cpu_ticks "$pid")
thread_ticks "$pid" >"$dir/threads0"
sleep $idle_s
t1=$(cpu_ticks "$pid")
thread_ticks "$pid" >"$dir/threads1"
stop_game
awk -v d=$((t1 - t0)) -v hz="$hz" -v s=$idle_s 'BEGIN {
  printf "idle CPU with a duck up over %d s: %.2f%% of one core (%d ticks of 1/%d s)\n", s, d / hz / s * 100, d, hz }'
# Where it went, thread by thread (threads that used none are left out).
awk 'NR == FNR { before[$1] += $2; next } { used[$1] += $2 - before[$1] }
  END { for (t in used) if (used[t] > 0) printf "  thread %s: %d ticks\n", t, used[t] }' \
  "$dir/threads0" "$dir/threads1"
