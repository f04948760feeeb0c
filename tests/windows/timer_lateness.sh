#!/bin/bash
# Measures, by hand, how late 50 ms and 1500 ms timers fire in the Windows build under Wine and
# its own Xvfb: the application benchmark's timer mode (bench/app/AppBench.cpp, built here as
# win_app_bench), with the machine's load before and after. Not a test: the figures go into the
# notes. Targets as on Linux: median lateness <= 1 ms, p99 <= 3 ms.
#   timer_lateness.sh <build folder> [seconds, default 310: over 200 firings of the 1500 ms timer]
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-310}
if [ -z "${BF_INSIDE_XVFB:-}" ]; then
  BF_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
export WINEPREFIX=$build/wine/prefix
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
"$wineserver" -k 2>/dev/null || true
echo "load before: $(uptime)"
"$(dirname "$0")/wine-run.sh" "$build/wine" "$build/tests/win_app_bench.exe" timers "$seconds"
echo "load after:  $(uptime)"
"$wineserver" -k 2>/dev/null || true
