#!/usr/bin/env bash
# Runs a Windows test program under Wine (64-bit), in a private Wine prefix kept in the given
# folder and made on first use. Used as the cross build's test emulator:
#   wine-run.sh <state folder> <program.exe> [arguments...]
# The prefix's HOME has an ALSA null device, so DirectShow plays on machines without a sound
# card. The program's exit code is passed on.
set -euo pipefail
state=$1; shift
mkdir -p "$state/home"
export WINEPREFIX="$state/prefix"
export HOME="$state/home"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[ -f "$HOME/.asoundrc" ] || printf 'pcm.!default { type null }\n' >"$HOME/.asoundrc"
# One maker of the prefix at a time; the others wait for it.
(
  flock 9
  if [ ! -f "$WINEPREFIX/.made" ]; then
    "$wine64" wineboot --init >/dev/null 2>&1 || true
    "$wineserver" -w || true
    touch "$WINEPREFIX/.made"
  fi
) 9>"$state/prefix.lock"
exec "$wine64" "$@"
