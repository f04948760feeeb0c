#!/usr/bin/env bash
# Runs a Windows test program under Wine, in a private Wine prefix kept in the given folder and
# made on first use: an x86-64 program under Wine's 64-bit side, an x86 one under its 32-bit side
# (wine32, in the same 64-bit prefix as on 64-bit Windows). Used as the cross build's test emulator:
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
wine32=/usr/lib/wine/wine
[ -x "$wine32" ] || wine32=$(command -v wine || echo "$wine32")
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
# The machine field of the program's PE header: 0x14c is i386.
machine=
if [ -f "$1" ]; then
  pe_offset=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  machine=$(od -An -tx2 -j$((pe_offset + 4)) -N2 "$1" | tr -d ' ')
fi
if [ "$machine" = 014c ]; then
  exec "$wine32" "$@"
fi
exec "$wine64" "$@"
