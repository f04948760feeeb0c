#!/bin/bash
# Reports, for the real game under Xvfb:
#   start-up: time from starting the program to its window being mapped and to the first picture
#     in it, over 5 runs (median and max);
#   idle CPU: CPU time (user + system, all threads) over 20 s while a duck is up and no timer
#     runs, as % of one core.
#   startup_and_idle.sh <build folder> [screenshot.png]
# With a second argument, also saves the client area, taken during the idle run with the duck
# up, as that PNG file.
set -eu
build=$(cd "$1" && pwd)
shot=${2:+$(realpath -m "$2")}
if [ -z "${BF_INSIDE_XVFB:-}" ]; then
  BF_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
. "$(dirname "$0")/../../tests/e2e/frames.sh"
game=$build/brakenfold
watch=$build/tests/game_watch
runs=5 idle_s=20
[ -x "$game" ] && [ -x "$watch" ] || { echo "build the targets brakenfold and game_watch first" >&2; exit 2; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export TMPDIR=$dir SDL_AUDIODRIVER=dummy

# Starts the game and waits for its first picture; sets pid, mapped_ms and frame_ms.
start_game() {
  bf_clock_start
  "$game" >/dev/null 2>&1 &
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
