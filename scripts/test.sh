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
failures=()   # "build-dir<TAB>test name" of every failed test, reported again at the very end
run_suite() {  # build-dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300) | tee "$dir/ctest.log" || status=1
  # "100% tests passed, 0 tests failed out of 194"
  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$dir/ctest.log" | tail -n 1 || true)
  if [ -z "$summary" ]; then status=1; failures+=("$dir"$'\t'"(ctest gave no summary)"); return; fi
  local nfailed ntotal
  nfailed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  ntotal=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")
  passed=$((passed + ntotal - nfailed))
  failed=$((failed + nfailed))
  local list="$dir/Testing/Temporary/LastTestsFailed.log" line
  if [ "$nfailed" -gt 0 ] && [ -f "$list" ]; then
    while IFS= read -r line; do failures+=("$dir"$'\t'"${line#*:}"); done <"$list"
  fi
}

# Prints the recorded output of one failed test (the tail of its section in CTest's log).
show_failure() {  # build-dir, test name
  local log="$1/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return 0
  awk -v name="$2" '
    $0 ~ /^[0-9]+\/[0-9]+ Testing: / { sub(/^[0-9]+\/[0-9]+ Testing: /, ""); on = ($0 == name); next }
    on && index($0, "\"" name "\" end time:") == 1 { on = 0 }
    on { print }' "$log" | tail -n 60
}

echo "== fuzzing the component stream reader"
# libFuzzer's progress lines go to a log; only its verdict is shown.
mkdir -p build-fuzz
if bash tests/filer/run_fuzz.sh . build-fuzz 30 >build-fuzz/fuzz.log 2>&1; then
  passed=$((passed + 1)); tail -n 1 build-fuzz/fuzz.log
else
  failed=$((failed + 1)); status=1; failures+=("build-fuzz"$'\t'"fuzz_reader")
  tail -n 60 build-fuzz/fuzz.log
fi
echo "== tests"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DBRAKENFOLD_SANITIZE=ON

if [ ${#failures[@]} -gt 0 ]; then
  echo "== failed"
  for entry in "${failures[@]}"; do
    dir=${entry%%$'\t'*} name=${entry#*$'\t'}
    echo "-- $dir: $name"
    [ "$dir" = build-fuzz ] || show_failure "$dir" "$name"
  done
  for entry in "${failures[@]}"; do echo "FAILED $entry"; done
fi
echo "tests: $passed passed, $failed failed"
exit $status
