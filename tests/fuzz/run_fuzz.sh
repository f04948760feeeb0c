#!/usr/bin/env bash
# Fuzzes every reader of bytes, one target at a time, each for a bounded time.
#
#   tests/fuzz/run_fuzz.sh <srcdir> <builddir> [seconds=25] [target...]
#
# Targets: reader (component streams, inputs up to 4 KiB), reader-1mib (the same, up to 1 MiB),
# model (TModel3D Data with its meshes' geometry), picture (PNG and JPEG through TBitmap),
# definition (the definition compiler's text). Configures a separate clang build in <builddir>
# with BRAKENFOLD_FUZZ, builds only the fuzz programs and runs each on its committed seed
# corpus plus seeds made from the carried files. New inputs go to <builddir>/fuzz-corpus/,
# never into the source tree. Prints one "fuzz: ..." line per target; exits non-zero on a
# finding. Keep a finding's input in the target's regressions folder with its expected outcome.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 <srcdir> <builddir> [seconds=25] [target...]" >&2
  exit 2
fi
src=$(cd "$1" && pwd)
mkdir -p "$2"
build=$(cd "$2" && pwd)
seconds=${3:-25}
shift $(( $# < 3 ? $# : 3 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reader reader-1mib model picture definition)

CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRAKENFOLD_FUZZ=ON -DBRAKENFOLD_TESTS=ON >/dev/null
nice -n 10 cmake --build "$build" -j2 --target fuzz_reader fuzz_model fuzz_picture fuzz_definition

# Seeds made from the carried files, beside the committed hand-made ones.
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds/reader" "$seeds/model" "$seeds/picture" "$seeds/definition"
nice -n 10 cmake --build "$build" -j2 --target bf_game_definition >/dev/null
cp "$build/game/TFRMSHOOTINGRANGE.bin" "$seeds/reader/"
# Inputs of 1 MiB for the large run: the shapes that make the most per byte, a list of nil items
# and a run of one-letter properties, and the carried window padded by a binary value.
mkdir -p "$seeds/reader-1mib"
cp "$seeds/reader/"* "$seeds/reader-1mib/"
/usr/bin/python3 - "$seeds/reader-1mib" <<'PY'
import sys
out, size = sys.argv[1], 1 << 20
head = b"TPF0\x02TA\x01a"
open(out + "/nil-list.bin", "wb").write(head + b"\x01P\x01" + b"\x0d" * (size - len(head) - 6) + b"\0\0\0")
open(out + "/properties.bin", "wb").write(head + b"\x01P\x09" * ((size - len(head) - 2) // 3) + b"\0\0")
blob = size - len(head) - 12
open(out + "/binary.bin", "wb").write(head + b"\x01B\x0a" + blob.to_bytes(4, "little") + bytes(blob) + b"\0\0")
PY
cp "$src/assets/duckmodel.bin" "$seeds/model/"
cp "$src/assets/"*.png "$src/assets/"*.jpg "$seeds/picture/"
cp "$src/game/frmShootingRangeU.form" "$src/tests/filer/testwindow.txt" "$seeds/definition/"

# target: program, committed corpus, libFuzzer options. A malloc limit well under what a
# missing bound would ask makes a blown allowance a finding, not just a slow run.
run_target() {
  local name=$1 program corpus seedset options
  case $name in
    reader)      program=fuzz_reader; corpus=$src/tests/filer/corpus; seedset=reader
                 options=(-max_len=4096 -malloc_limit_mb=64) ;;
    reader-1mib) program=fuzz_reader; corpus=$src/tests/filer/corpus; seedset=reader-1mib
                 options=(-max_len=1048576 -len_control=0 -malloc_limit_mb=160) ;;
    model)       program=fuzz_model; corpus=$src/tests/fuzz/model/corpus; seedset=model
                 options=(-max_len=131072 -malloc_limit_mb=64) ;;
    picture)     program=fuzz_picture; corpus=$src/tests/fuzz/picture/corpus; seedset=picture
                 # a 1-bit PNG may rightly make 32 times its bits: up to a whole 1 GiB bitmap
                 options=(-max_len=65536 -malloc_limit_mb=1200 -rss_limit_mb=3072) ;;
    definition)  program=fuzz_definition; corpus=$src/tests/fuzz/definition/corpus; seedset=definition
                 options=(-max_len=16384 -malloc_limit_mb=64) ;;
    *) echo "unknown target $name" >&2; return 2 ;;
  esac
  local work="$build/fuzz-corpus/$name" artifacts="$build/fuzz-artifacts/$name/" log="$build/fuzz-$name.log"
  mkdir -p "$work" "$artifacts"
  local status=0
  nice -n 15 "$build/tests/$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "${options[@]}" \
    "$work" "$corpus" "$seeds/$seedset" >"$log" 2>&1 || status=$?
  local runs cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
  if [ $status -eq 0 ]; then
    echo "fuzz: $name: ${runs:-?} runs in ${seconds} s, ${cov:-no coverage line}, no findings"
  else
    echo "fuzz: $name: FINDING (exit $status) after ${runs:-?} runs; input in $artifacts, log $log"
    tail -n 40 "$log"
  fi
  return $status
}

overall=0
for t in "${targets[@]}"; do run_target "$t" || overall=1; done
exit $overall
