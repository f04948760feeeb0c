#!/usr/bin/env bash
# Fuzzes the component record reader for a bounded time.
#
#   tests/filer/run_fuzz.sh <srcdir> <builddir> [seconds=30]
#
# Configures a separate clang build in <builddir>, builds only the fuzz target and runs it on the
# committed seed corpus. New inputs go to <builddir>/fuzz-corpus, never into the source tree.
# Exits non-zero on a finding; keep the reported crash file under tests/filer/regressions/ with
# its expected outcome in regressions/expected.txt.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 <srcdir> <builddir> [seconds=30]" >&2
  exit 2
fi
src=$(cd "$1" && pwd)
mkdir -p "$2"
build=$(cd "$2" && pwd)
seconds=${3:-30}

CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRAKENFOLD_FUZZ=ON -DBRAKENFOLD_TESTS=ON >/dev/null
cmake --build "$build" -j2 --target fuzz_reader

corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts/"
mkdir -p "$corpus" "$artifacts"
status=0
"$build/tests/fuzz_reader" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts" "$corpus" "$src/tests/filer/corpus" || status=$?
if [ $status -ne 0 ]; then
  echo "fuzz_reader found a failing input (exit $status); see $artifacts" >&2
fi
exit $status
