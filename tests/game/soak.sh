#!/usr/bin/env bash
# The duck cycle soak at full length: builds game_tests in <builddir> and runs its soak test for
# the given number of cycles (default 10,000), printing the cycles, the virtual time, the heap
# figures and the wall time. With a sanitizer build (-DBRAKENFOLD_SANITIZE=ON) the run ends
# with LeakSanitizer's check.
#
#   tests/game/soak.sh <builddir> [cycles=10000]
set -euo pipefail
build=$(cd "${1:?usage: $0 <builddir> [cycles=10000]}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
cycles=${2:-10000}
nice -n 10 cmake --build "$build" -j2 --target game_tests >/dev/null
cd "$build/tests"
start=$(date +%s.%N)
status=0
BF_SOAK_CYCLES=$cycles ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$src/tests/lsan.supp" \
  nice -n 10 ./game_tests \
  --gtest_filter='DuckCycleSoakTest.*' --gtest_brief=1 >soak.log 2>&1 || status=$?
end=$(date +%s.%N)
grep '^soak: ' soak.log || true
if [ $status -ne 0 ]; then
  tail -n 40 soak.log
  echo "soak: FAILED (exit $status)"
else
  awk -v s="$start" -v e="$end" 'BEGIN { printf "soak: passed in %.1f s of wall time\n", e - s }'
fi
exit $status
