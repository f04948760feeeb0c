#!/usr/bin/env bash
# Builds and runs every test: the normal build (unit, gl, e2e), the same tests once more under
# AddressSanitizer + UndefinedBehaviorSanitizer, and a bounded fuzzing run of the stream reader.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
bf_install_deps test

jobs=$(nproc)

# A private X server for the end-to-end runs; GL tests use SDL's offscreen driver on llvmpipe.
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      break
    fi
  done
fi
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"

status=0
run_suite() {  # build-dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1
}

echo "== tests"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DBRAKENFOLD_SANITIZE=ON
echo "== fuzzing the component stream reader"
bash tests/filer/run_fuzz.sh . build-fuzz 30 || status=1

if [ $status -eq 0 ]; then echo "ALL TESTS PASSED"; else echo "SOME TESTS FAILED"; fi
exit $status
