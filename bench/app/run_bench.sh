#!/bin/bash
# Reports the idle CPU of a running program with a shown window over 20 s, and the lateness of
# 50 ms and 1500 ms timers, under Xvfb.
#   run_bench.sh <build folder> [program to measure idle, default: the bench window]
# Targets: idle CPU <= 0.1% of one core; lateness median <= 1 ms, p99 <= 3 ms.
set -eu
build=$(cd "$1" && pwd)
idle_program=${2:-}
if [ -z "${BF_INSIDE_XVFB:-}" ]; then
  BF_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
export SDL_AUDIODRIVER=dummy
ticks=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

if [ -n "$idle_program" ]; then "$idle_program" & else "$build/bench/app_bench" idle & fi
pid=$!
sleep 3  # start-up is not idle time
t0=$(cpu_ticks $pid)
sleep 20
t1=$(cpu_ticks $pid)
kill $pid
wait $pid 2>/dev/null || true
awk -v d=$((t1 - t0)) -v hz="$ticks" 'BEGIN { printf "idle CPU over 20 s: %.3f%% of one core (%d ticks of 1/%d s)\n", d / hz / 20 * 100, d, hz }'

"$build/bench/app_bench" timers 60
