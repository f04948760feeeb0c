#!/bin/bash
# Reports, for the real game under Xvfb on Mesa's software driver (game_bench, timed from inside):
# key event to the presented flash frame, the duck's timer to the presented duck frame, key press
# to the sound's onset, every presented frame's time, start-up to the first frame and the idle CPU
# with a duck up; once with SDL's disk audio driver and once on a PulseAudio null sink (a sound
# server started for the run, as desktop players have).
#   shot_latency.sh <build folder> [shots, default 10] [disk|pulse|both, default both]
# Needs: xvfb-run, pulseaudio and pactl (pulseaudio-utils) for the second run.
set -eu
build=$(cd "$1" && pwd)
shots=${2:-10}
outputs=${3:-both}
if [ -z "${BF_INSIDE_XVFB:-}" ]; then
  BF_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
bench=$build/bench/game_bench
[ -x "$bench" ] || { echo "build the target game_bench first" >&2; exit 2; }

dir=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
export TMPDIR=$dir LIBGL_ALWAYS_SOFTWARE=1

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$outputs" != pulse ]; then
  echo "== SDL's disk audio driver"
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$dir/audio.raw "$bench" "$shots" "${EPOCHREALTIME/./}" 2>/dev/null
fi
if [ "$outputs" != disk ]; then
  echo "== PulseAudio null sink"
  mkdir -p "$dir/pulse"
  echo "load-module module-native-protocol-unix socket=$dir/pulse/native auth-anonymous=1" >"$dir/pulse/default.pa"
  PULSE_RUNTIME_PATH=$dir/pulse HOME=$dir/pulse pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no -F "$dir/pulse/default.pa" --log-target=file:"$dir/pulse/log" &
  server=$!
  export PULSE_SERVER=unix:$dir/pulse/native
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  pactl load-module module-null-sink sink_name=bench >/dev/null
  pactl set-default-sink bench
  SDL_AUDIODRIVER=pulseaudio BF_BENCH_MONITOR=bench.monitor "$bench" "$shots" "${EPOCHREALTIME/./}" 2>/dev/null
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
