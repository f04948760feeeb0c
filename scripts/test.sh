#!/usr/bin/env bash
# Builds and runs every test: the normal build (unit, gl, e2e), the same tests once more under
# AddressSanitizer + UndefinedBehaviorSanitizer, and a bounded fuzzing run of every reader.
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
  run_ctest "$dir"
}

# Runs a configured build's tests and counts them; extra arguments go to ctest, and the
# command in the array `wrapper` (e.g. xvfb-run) runs it when set.
wrapper=()
run_ctest() {  # build-dir, extra ctest args...
  local dir=$1; shift
  (cd "$dir" && "${wrapper[@]}" ctest --output-on-failure -j "$jobs" --timeout 300 "$@") | tee "$dir/ctest.log" || status=1
  count_ctest "$dir"
}

# Counts the results of the last ctest run in a build (its ctest.log and Testing/), wherever it ran.
count_ctest() {  # build-dir
  local dir=$1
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

echo "== fuzzing every reader of bytes, 20 s each"
# libFuzzer's progress lines go to a log; only each target's verdict is shown.
mkdir -p build-fuzz
fuzz_status=0
bash tests/fuzz/run_fuzz.sh . build-fuzz 20 >build-fuzz/fuzz.log 2>&1 || fuzz_status=$?
grep '^fuzz: ' build-fuzz/fuzz.log || true
passed=$((passed + $(grep -c '^fuzz: .*no findings$' build-fuzz/fuzz.log || true)))
if [ $fuzz_status -ne 0 ]; then
  failed=$((failed + 1)); status=1; failures+=("build-fuzz"$'\t'"fuzzing (build-fuzz/fuzz.log)")
  tail -n 60 build-fuzz/fuzz.log
fi
echo "== tests"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DBRAKENFOLD_SANITIZE=ON

# --- The x86 Windows tests -----------------------------------------------------------------------
# Under Wine's 32-bit side, like the x64 ones, where this machine executes 32-bit programs. With
# BRAKENFOLD_X86_GUEST=1 they run in a QEMU guest that does (tests/windows/x86_guest.sh; its root
# is made once and kept in build-windows/guest, or in BRAKENFOLD_GUEST_DIR), on any machine. The
# guest is emulated and slow (its root takes about half an hour to make on a busy machine, Wine's
# prefix as long again): on a machine that refuses 32-bit programs it runs only when asked, and
# otherwise the x86 program is checked statically only.
run_x86_windows_tests() {
  local dir=build-windows/x86 direct=1
  tests/windows/x86_guest.sh probe || direct=0
  if [ "${BRAKENFOLD_X86_GUEST:-0}" = 1 ]; then
    echo "x86 tests: in the QEMU guest, as BRAKENFOLD_X86_GUEST=1 asks"
  elif [ $direct = 1 ]; then
    wrapper=(xvfb-run -a -s "-screen 0 1280x1024x24")
    run_ctest "$dir"
    wrapper=()
    WINEPREFIX="$PWD/$dir/wine/prefix" wineserver -k 2>/dev/null || true
    return 0
  else
    echo "x86 tests: the program file is checked statically only; BRAKENFOLD_X86_GUEST=1 runs them in a QEMU guest"
    run_ctest "$dir" -L static
    return 0
  fi
  # The guest has no compilers: the test that builds the program (and game_watch) runs here,
  # every other one in the guest, which is much slower (emulated), hence its longer time limit.
  run_ctest "$dir" -R '^win_game_build$'
  rm -f "$dir/ctest.log"
  local guest_status=0
  tests/windows/x86_guest.sh run "${BRAKENFOLD_GUEST_DIR:-build-windows/guest}" . "$dir" -j 2 --timeout 1500 -FS win_game_program || guest_status=$?
  [ -f "$dir/ctest.log" ] && cat "$dir/ctest.log"
  [ $guest_status -eq 0 ] || status=1
  count_ctest "$dir"
}

echo "== Windows programs (x86 and x64), tests under Wine"
# The host's definition compiler, then both programs with their tests; the x64 tests run under
# Wine with their own X server, the x86 ones as run_x86_windows_tests says.
cmake -S . -B build-windows/host -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAKENFOLD_TOOLS_ONLY=ON >/dev/null
cmake --build build-windows/host -j "$jobs" --target brakenfold-defc
for arch in x86 x64; do
  case $arch in x86) triple=i686 ;; x64) triple=x86_64 ;; esac
  cmake -S . -B "build-windows/$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-$triple.cmake" \
    -DBRAKENFOLD_HOST_DEFC="$PWD/build-windows/host/brakenfold-defc" -DBRAKENFOLD_TESTS=ON
  cmake --build "build-windows/$arch" -j "$jobs"
done
run_x86_windows_tests
wrapper=(xvfb-run -a -s "-screen 0 1280x1024x24")
run_ctest build-windows/x64
wrapper=()
WINEPREFIX="$PWD/build-windows/x64/wine/prefix" wineserver -k 2>/dev/null || true

# --- the browser build, played in headless chromium (tests/web) ---------------------------------
# Builds build-web/ with emscripten, then tests the page over the DevTools protocol; every
# "ok"/"FAIL" line counts as one test.
run_web_tests() {
  echo "== browser build, tests in headless chromium"
  local log=build-web-cmake/web-tests.log
  mkdir -p build-web-cmake
  if ! BF_JOBS=$jobs ./scripts/build-web.sh >build-web-cmake/build.log 2>&1; then
    tail -n 40 build-web-cmake/build.log
    failed=$((failed + 1)); status=1; failures+=("build-web"$'\t'"the browser build (build-web-cmake/build.log)")
    return
  fi
  python3 tests/web/test_page.py build-web tests/windows/data/range-reference.png | tee "$log" || status=1
  passed=$((passed + $(grep -c '^ok - ' "$log" || true)))
  local line
  while IFS= read -r line; do
    failed=$((failed + 1)); status=1; failures+=("build-web"$'\t'"${line#FAIL - }")
  done < <(grep '^FAIL - ' "$log" || true)
  if ! grep -q '^0 failed$' "$log" && ! grep -q '^FAIL - ' "$log"; then
    failed=$((failed + 1)); status=1; failures+=("build-web"$'\t'"the browser test did not finish ($log)")
  fi
}
run_web_tests

echo "== release files: built twice and compared, the installers under Wine"
# Two full release builds (scripts/release.sh) in two clones of this commit; then each installer
# of the first one installed, run and uninstalled under Wine (the x86 one where this machine runs
# 32-bit programs). Each script counts as one test.
run_release_check() {  # name, command...
  local name=$1 log
  shift
  # Beside build-reproducible/, which reproducible.sh empties when it starts.
  log=build-release-logs/$name.log
  mkdir -p build-release-logs
  if "$@" >"$log" 2>&1; then passed=$((passed + 1)); else
    failed=$((failed + 1)); status=1; failures+=("build-reproducible"$'\t'"$name ($log)"); fi
  grep -E '^(ok|FAIL|skip)' "$log" || true
}
run_release_check reproducible bash tests/release/reproducible.sh "$PWD/build-reproducible"
for arch in x86 x64; do
  dist=build-reproducible/one/brakenfold/dist
  run_release_check "msi-$arch" bash tests/release/msi_wine.sh "$arch" "$dist/brakenfold-1.0.0-$arch.msi" \
    "$dist/brakenfold-1.0.0-$arch.exe"
done

if [ ${#failures[@]} -gt 0 ]; then
  echo "== failed"
  for entry in "${failures[@]}"; do
    dir=${entry%%$'\t'*} name=${entry#*$'\t'}
    echo "-- $dir: $name"
    [ "$dir" = build-fuzz ] || [ "$dir" = build-web ] || show_failure "$dir" "$name"
  done
  for entry in "${failures[@]}"; do echo "FAILED $entry"; done
fi
echo "tests: $passed passed, $failed failed"
exit $status
