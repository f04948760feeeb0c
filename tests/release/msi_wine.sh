#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh Wine prefix and its own X server:
#   1. an older version (the same program packaged as 0.9.0) installs, then this one replaces it:
#      afterwards exactly one Brakenfold is installed, this version;
#   2. `msiexec /i <msi> /qn` put brakenfold.exe (the release's bytes) and LICENSE.txt into the
#      user's %LOCALAPPDATA%\Programs\Brakenfold, a "Brakenfold" shortcut into the Start menu
#      whose target is that program and whose icon is the program's, and an entry in the
#      installed programs: name "Brakenfold", version 1.0.0, its size, the product's icon;
#   3. the program started from the shortcut's target shows its window and ends with exit code 0
#      on Escape;
#   4. `msiexec /x <msi> /qn` leaves no file, folder, shortcut or registry entry of ours in the
#      prefix. (The shot sound the game writes into the temporary folder at every start, and never
#      deletes, is the game's own file, not the installer's; it is named and removed first.)
# Prints "ok"/"FAIL" lines; exit code 1 on a failure. Where this machine cannot run the package's
# program (a 32-bit one where the kernel refuses them), step 3 is left out with a "skip" line and
# the rest (64-bit msiexec installs 32-bit packages as on Windows) still runs.
#   msi_wine.sh <x86|x64> <brakenfold-1.0.0-<arch>.msi> <brakenfold-1.0.0-<arch>.exe>
set -uo pipefail
arch=$1 msi=$(realpath "$2") exe=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
if [ -z "${BF_INSIDE_XVFB:-}" ]; then
  BF_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
runs_program=yes
if [ "$arch" = x86 ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  runs_program="this machine does not run 32-bit programs ($(/usr/lib/wine/wine --version 2>&1 | sed 's/.*: //' | tail -n 1))"
fi

work=$(mktemp -d)
trap '"$wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix HOME=$work/home WINEDEBUG=-all
# No Mono or Gecko prompts, and no menu entries of Wine's own for our shortcut.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$HOME"
printf 'pcm.!default { type null }\n' >"$HOME/.asoundrc"
failed=0
ok() { echo "ok - $*"; }
fail() { echo "FAIL - $*"; failed=1; }
check() { local what=$1; shift; if "$@"; then ok "$what"; else fail "$what"; fi; }
stop_wine() { "$wineserver" -k 2>/dev/null; "$wineserver" -w 2>/dev/null; }
reg_dump() { cat "$WINEPREFIX"/*.reg 2>/dev/null; }

"$wine64" wineboot --init >/dev/null 2>&1
stop_wine
user_dir=$WINEPREFIX/drive_c/users/$(id -un)
programs=$user_dir/AppData/Local/Programs
install_dir=$programs/Brakenfold
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Brakenfold.lnk"
# What is in the prefix before: files (by name) and registry text, to compare with at the end.
files_before=$(cd "$WINEPREFIX" && find . -path ./drive_c/users/*/Temp -prune -o -print | sort)

# The installer's identifiers, as the package carries them (msiinfo writes Windows line ends).
property() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v name="$2" '$1 == name { print $2 }'; }
product=$(property "$msi" ProductCode)
upgrade=$(property "$msi" UpgradeCode)
# Windows Installer keeps codes "packed" in its registry keys: each group's characters reversed,
# the last two groups byte by byte.
packed() { /usr/bin/python3 -c '
import sys
g = sys.argv[1].strip("{}").split("-")
print(g[0][::-1] + g[1][::-1] + g[2][::-1] + "".join(g[3][i:i+2][::-1] for i in (0, 2)) + "".join(g[4][i:i+2][::-1] for i in range(0, 12, 2)))' "$1"; }
ours_in_registry() {  # prints every registry line that names the product
  reg_dump | grep -i -e brakenfold -e "${product//[\{\}]/}" -e "$(packed "$product")" -e "${upgrade//[\{\}]/}" -e "$(packed "$upgrade")"
}
check "the fresh prefix holds nothing of ours" test -z "$(ours_in_registry)"

# --- 1: an older version, then this one -----------------------------------------------------
old=$work/brakenfold-0.9.0.msi
/usr/bin/python3 "$src/packaging/windows/make_msi.py" "$arch" 0.9.0 "$exe" "$old" "$work/old" >/dev/null 2>&1
old_product=$(property "$old" ProductCode)
"$wine64" msiexec /i "$old" /qn; rc=$?
check "msiexec /i of version 0.9.0 (exit code $rc)" test $rc = 0
stop_wine
"$wine64" msiexec /i "$msi" /qn; rc=$?
check "msiexec /i $(basename "$msi") over it (exit code $rc)" test $rc = 0
stop_wine
uninstall_keys=$(reg_dump | grep -i '^\[Software\\\\\(Wow6432Node\\\\\)\?Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\{' | grep -i -e "${product//[\{\}]/}" -e "${old_product//[\{\}]/}")
check "exactly one Brakenfold installed, this version: $(tr '\n' ' ' <<<"$uninstall_keys")" \
  test "$(grep -ci "${product//[\{\}]/}" <<<"$uninstall_keys")/$(grep -ci "${old_product//[\{\}]/}" <<<"$uninstall_keys")" = 1/0

# --- 2: files, shortcut, installed-programs entry ---------------------------------------------
check "brakenfold.exe in %LOCALAPPDATA%\\Programs\\Brakenfold is the release's" cmp -s "$install_dir/brakenfold.exe" "$exe"
check "LICENSE.txt beside it is the licence" \
  diff -q <(tr -d '\r' <"$install_dir/LICENSE.txt") "$src/LICENSE"
check "nothing else in the folder: $(ls "$install_dir" | tr '\n' ' ')" test "$(ls "$install_dir" | tr '\n' ' ')" = "LICENSE.txt brakenfold.exe "
# The shortcut's target and icon, read from the .lnk (MS-SHLLINK: the link information's local
# path, and the icon location among the strings).
lnk=$(/usr/bin/python3 - "$shortcut" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 20)[0]
pos = 76
if flags & 1:  # an ID list
    pos += 2 + struct.unpack_from("<H", data, pos)[0]
target = ""
if flags & 2:  # link information
    size, header, _, _, base = struct.unpack_from("<IIIII", data, pos)
    if header >= 0x24:
        at = pos + struct.unpack_from("<I", data, pos + 0x1C)[0]
        target = data[at:data.index(b"\0\0", at) + 1].decode("utf-16-le", "replace").rstrip("\0")
    else:
        target = data[pos + base:data.index(b"\0", pos + base)].decode("latin-1")
    pos += size
strings = []
for bit in (4, 8, 0x10, 0x20, 0x40):  # name, relative path, working folder, arguments, icon
    if flags & bit:
        n = struct.unpack_from("<H", data, pos)[0]
        width = 2 if flags & 0x80 else 1
        raw = data[pos + 2:pos + 2 + n * width]
        strings.append((bit, raw.decode("utf-16-le" if width == 2 else "latin-1").rstrip("\0")))
        pos += 2 + n * width
icon = dict(strings).get(0x40, "")
print(target.rstrip("\0"))
print(icon)
PY
)
target=$(sed -n 1p <<<"$lnk") icon=$(sed -n 2p <<<"$lnk")
check "the Start menu shortcut \"Brakenfold\" exists" test -f "$shortcut"
target_unix=$("$wine64" winepath -u "$target" 2>/dev/null)
check "its target ($target) is the installed program" test "$(realpath -m "$target_unix")" = "$(realpath "$install_dir/brakenfold.exe")"
icon_unix=$("$wine64" winepath -u "$icon" 2>/dev/null)
check "its icon ($icon) has the program's icon images" \
  test -n "$icon" -a "$(/usr/bin/identify -format '%wx%h ' "$icon_unix" 2>/dev/null)" = "$(/usr/bin/identify -format '%wx%h ' "$src/assets/mainicon.ico")"
entry=$(reg_dump | awk -v key="${product//[\{\}]/}" 'index(toupper($0), toupper(key)) && /^\[/ && /Uninstall/ { on = 1; next } /^\[/ { on = 0 } on')
value() { sed -n "s/^\"$1\"=//p" <<<"$entry" | head -n 1; }
check "installed programs: name $(value DisplayName)" test "$(value DisplayName)" = '"Brakenfold"'
check "installed programs: version $(value DisplayVersion)" test "$(value DisplayVersion)" = '"1.0.0"'
# The size: Windows shows the package's ARPSIZE (KiB); Wine writes no size of its own (0).
size_kb=$((($(stat -c %s "$install_dir/brakenfold.exe") + $(stat -c %s "$install_dir/LICENSE.txt") + 1023) / 1024))
check "installed programs: size $(property "$msi" ARPSIZE) KiB, the program's and its licence's (Wine's entry: $(value EstimatedSize))" \
  test "$(property "$msi" ARPSIZE)" = "$size_kb"
# Wine writes no DisplayIcon for ARPPRODUCTICON (Windows does): the package names the icon and
# carries the program's icon as it.
check "the package's product icon is the program's icon" test "$(property "$msi" ARPPRODUCTICON)" = brakenfold.ico
mkdir -p "$work/dump" && msidump -s -d "$work/dump" "$msi" >/dev/null 2>&1
check "  ... carried in its Icon table" cmp -s "$work/dump/_Streams/Icon.brakenfold.ico" "$src/assets/mainicon.ico"

# --- 3: the installed program from the shortcut's target, ended with Escape -------------------
if [ "$runs_program" = yes ]; then
  "$wine64" "$target" >"$work/game.log" 2>&1 &
  pid=$!
  wid=""
  for _ in $(seq 600); do
    wid=$(xdotool search --onlyvisible --name '^Brakenfold$' 2>/dev/null | head -n 1)
    [ -n "$wid" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  check "the installed program shows its window" test -n "$wid"
  if [ -n "$wid" ]; then
    sleep 1
    xdotool windowfocus "$wid" 2>/dev/null; sleep 0.2; xdotool key Escape
  fi
  for _ in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then fail "it is still running 30 s after Escape"; kill $pid; fi
  wait $pid; rc=$?
  check "it ended on Escape with exit code 0 (got $rc)" test $rc = 0
else
  echo "skip - starting the installed x86 program: $runs_program"
fi
stop_wine
rm -f "$user_dir/Temp/shoot.mp3"  # the game's own shot sound

# --- 4: uninstall ---------------------------------------------------------------------------
"$wine64" msiexec /x "$msi" /qn; rc=$?
check "msiexec /x (exit code $rc)" test $rc = 0
stop_wine
files_after=$(cd "$WINEPREFIX" && find . -path ./drive_c/users/*/Temp -prune -o -print | sort)
# Folders may stay that are the system's, not ours, made on first use: the user's programs folder
# (%LOCALAPPDATA%\Programs, FOLDERID_UserProgramFiles, which other per-user programs share) and
# Windows Installer's own folders (its package cache, its per-user folder of product icons); what
# was inside them of ours is gone.
left=$(comm -13 <(echo "$files_before") <(echo "$files_after") |
  grep -v -x -e './drive_c/users/[^/]*/AppData/Local/Programs' -e './drive_c/users/[^/]*/AppData/Roaming/Microsoft/Installer' \
    -e './drive_c/windows/Installer' || true)
check "no file or folder of ours left${left:+: $left}" test -z "$left"
check "no Programs\\Brakenfold folder, no shortcut" test ! -e "$install_dir" -a ! -e "$shortcut"
check "nothing of ours left in the registry$(ours_in_registry | head -n 5 | sed 's/^/: /')" test -z "$(ours_in_registry)"
exit $failed
