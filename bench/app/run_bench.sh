#!/bin/bash
# Reports the idle CPU of a running program with a shown window over 20 s, and the lateness of
# 50 ms and 1500 ms timers, under Xvfb.
#   run_bench.sh <build folder> [program to measure idle, default: the bench window]
# Targets: idle CPU <= 0.1% of one core (with a game controller open too); lateness median <= 1 ms, p99 <= 3 ms.
set -eu
build=$(cd "$1" && pwd)
idle_program=${2:-}
if [ -z "${BF_INSIDE_XVFB:-}" ]; then
  BF_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
export SDL_AUDIODRIVER=dummy
# Time on a CPU in nanoseconds, all threads (the audio thread included).
cpu_ns() {
  local total=0
  for task in /proc/$1/task/*; do total=$((total + $(cut -d' ' -f1 "$task/schedstat"))); done
  echo $total
}

idle_cpu() {  # label, program and arguments
  local label=$1; shift
  "$@" &
  local pid=$!
  sleep 3  # start-up is not idle time
  local t0 t1
  t0=$(cpu_ns $pid)
  sleep 20
  t1=$(cpu_ns $pid)
  kill $pid
  wait $pid 2>/dev/null || true
  awk -v d=$((t1 - t0)) -v l="$label" 'BEGIN { printf "idle CPU over 20 s%s: %.4f%% of one core (%.1f ms)\n", l, d / 1e9 / 20 * 100, d / 1e6 }'
}

if [ -n "$idle_program" ]; then idle_cpu "" "$idle_program"; else idle_cpu "" "$build/bench/app_bench" idle; fi
# The same with a game controller plugged in (SDL's virtual one): the wait must stay a wait.
if [ -z "$idle_program" ]; then idle_cpu ", a game controller open" "$build/bench/app_bench" controller; fi

"$build/bench/app_bench" timers 60
