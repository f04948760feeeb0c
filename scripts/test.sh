#!/usr/bin/env bash
# Builds and runs every test: the normal build (unit, gl, e2e), the same tests once more under
# AddressSanitizer + UndefinedBehaviorSanitizer, and a bounded fuzzing run of the stream reader.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
bf_install_deps test

jobs=$(nproc)

# The end-to-end tests start their own X server (xvfb-run); GL tests draw offscreen on llvmpipe
# through SDL's offscreen driver, so no display is needed here.
unset DISPLAY WAYLAND_DISPLAY
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"

status=0
passed=0
failed=0
run_suite() {  # build-dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300) | tee "$dir/ctest.log" || status=1
  # "100% tests passed, 0 tests failed out of 194"
  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$dir/ctest.log" | tail -n 1 || true)
  if [ -z "$summary" ]; then status=1; return; fi
  local nfailed ntotal
  nfailed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  ntotal=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")
  passed=$((passed + ntotal - nfailed))
  failed=$((failed + nfailed))
}

echo "== tests"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DBRAKENFOLD_SANITIZE=ON
echo "== fuzzing the component stream reader"
if bash tests/filer/run_fuzz.sh . build-fuzz 30; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi

echo "tests: $passed passed, $failed failed"
exit $status
