#!/bin/bash
# Reports, for the Windows game under Wine and its own Xvfb (win_game_bench, timed from inside):
# key to the presented flash frame, how long the shot's handler ran and how much of it inside the
# media player, key to the sound's onset where Wine's audio output writes it, every timer's
# lateness (the duck's above all) and the duck timer to the presented duck frame; on Direct3D 11
# and on Direct3D 9 (the program beside the tests' d3d11.dll whose device creation fails), idle
# and beside a two-job compile loop.
#   shot_latency_wine.sh <Windows build folder> [shots, default 8] [d3d11|d3d9|both] [idle|loaded|both]
# The build folder needs the targets win_game_bench and win_d3d11_stub.
set -eu
build=$(cd "$1" && pwd)
shots=${2:-8}
backends=${3:-both}
loads=${4:-both}
if [ -z "${BF_INSIDE_XVFB:-}" ]; then
  BF_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
bench=$build/bench/win_game_bench.exe
stub=$build/tests/d3d9-fallback/d3d11.dll
[ -f "$bench" ] || { echo "build the target win_game_bench first" >&2; exit 2; }

state=$build/wine-bench
mkdir -p "$state/home" "$state/d3d9"
dir=$(mktemp -d)
loaders=()
cleanup() {
  for pid in "${loaders[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
# Wine's ALSA output into a raw file, 16-bit stereo at 44.1 kHz whatever Wine asks for.
cat >"$state/home/.asoundrc" <<ASOUND
pcm.!default { type plug; slave { pcm "bench"; format S16_LE; rate 44100; channels 2 } }
pcm.bench { type file; slave.pcm "null"; file "$dir/sound.raw"; format "raw"; truncate false }
ASOUND
export WINEPREFIX=$state/prefix
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# Two compilers at a time, over and over, as a -j2 build keeps the machine busy.
start_load() {
  for j in 1 2; do
    (while :; do c++ -std=c++20 -O2 -I"$source_dir/platform" -c "$source_dir/platform/scene/Objects3D.cpp" \
      -o "$dir/load$j.o" 2>/dev/null || sleep 1; done) &
    loaders+=($!)
  done
  sleep 5
}
stop_load() {
  for pid in "${loaders[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  loaders=()
}

run() {  # <back end> <load>
  local program=$bench overrides="mscoree,mshtml="
  if [ "$1" = d3d9 ]; then
    cp "$bench" "$stub" "$state/d3d9/"
    program=$state/d3d9/win_game_bench.exe
    overrides="mscoree,mshtml=;d3d11=n"
  fi
  [ "$2" = loaded ] && start_load
  rm -f "$dir/sound.raw"
  echo "== $1, $2 (load $(cut -d' ' -f1-3 /proc/loadavg))"
  WINEDLLOVERRIDES=$overrides "$source_dir/tests/windows/wine-run.sh" "$state" "$program" "$shots" "Z:$dir/sound.raw" \
    2>"$dir/stderr" || { echo "failed:"; cat "$dir/stderr"; }
  grep -i "direct3d\|error" "$dir/stderr" || true
  [ "$2" = loaded ] && stop_load
  "$wineserver" -k 2>/dev/null || true
  sleep 1
}

for backend in d3d11 d3d9; do
  [ "$backends" = both ] || [ "$backends" = "$backend" ] || continue
  for load in idle loaded; do
    [ "$loads" = both ] || [ "$loads" = "$load" ] || continue
    run "$backend" "$load"
  done
done
