#!/usr/bin/env bash
# Builds the release files (scripts/release.sh) twice from the commit checked out here, each in
# a fresh clone in its own folder (of different names and depths) and at its own time, and
# compares the two dist/ folders byte for byte. Also checks what would betray a build: the
# Windows programs' time stamps (PE header and debug directory) and either build folder's path
# inside any file. Prints "ok"/"FAIL" lines and the time of each build; exit code 1 on a failure.
#   tests/release/reproducible.sh [work folder, default build-reproducible/ in the tree]
# Only committed files take part: the clones are made from the commit, not the work tree.
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(realpath -m "${1:-$src/build-reproducible}")
commit=$(git -C "$src" rev-parse HEAD)
rm -rf "$work"
mkdir -p "$work"
failed=0
ok() { echo "ok $*"; }
fail() { echo "FAIL $*"; failed=1; }

trees=("$work/one/brakenfold" "$work/second-build/deeper/tree")
for i in 0 1; do
  tree=${trees[$i]}
  git clone -q --no-checkout "$src" "$tree" && git -C "$tree" checkout -q "$commit" || { fail "clone $tree"; exit 1; }
  start=$(date +%s)
  if "$tree/scripts/release.sh" >"$work/release-$i.log" 2>&1; then
    ok "release build $((i + 1)) in $tree: $(($(date +%s) - start)) s"
  else
    fail "release build $((i + 1)) in $tree (log $work/release-$i.log):"; tail -n 30 "$work/release-$i.log"; exit 1
  fi
  # The second build starts at least a few seconds later, in another second and minute of file times.
  [ "$i" = 0 ] && sleep 2
done

one=${trees[0]}/dist two=${trees[1]}/dist
want="SHA256SUMS brakenfold-1.0.0-x64.exe brakenfold-1.0.0-x64.msi brakenfold-1.0.0-x64.zip
brakenfold-1.0.0-x86.exe brakenfold-1.0.0-x86.msi brakenfold-1.0.0-x86.zip brakenfold_1.0.0_amd64.deb"
got=$(ls "$one" | tr '\n' ' ' | sed 's/ $//')
[ "$got" = "$(echo $want)" ] && ok "dist holds: $got" || fail "dist holds: $got; wanted: $(echo $want)"
for f in $(ls "$one"); do
  if cmp -s "$one/$f" "$two/$f"; then ok "$f identical in both builds ($(stat -c %s "$one/$f") bytes)"; else
    fail "$f differs: $(cmp "$one/$f" "$two/$f" 2>&1 | head -n 1), $(cmp -l "$one/$f" "$two/$f" 2>/dev/null | wc -l) bytes"; fi
done
(cd "$one" && sha256sum --quiet -c SHA256SUMS) && ok "SHA256SUMS matches the files" || fail "SHA256SUMS does not match"

# No time stamp in the Windows programs' headers or debug directories.
/usr/bin/python3 - "$one"/*.exe <<'PY' || failed=1
import sys, pefile
for path in sys.argv[1:]:
    pe = pefile.PE(path)
    stamps = [pe.FILE_HEADER.TimeDateStamp]
    stamps += [d.struct.TimeDateStamp for d in getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])]
    if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        stamps.append(pe.DIRECTORY_ENTRY_RESOURCE.struct.TimeDateStamp)
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        stamps.append(pe.DIRECTORY_ENTRY_EXPORT.struct.TimeDateStamp)
    name = path.rsplit("/", 1)[-1]
    if any(stamps):
        print(f"FAIL {name}: time stamps {stamps}")
        sys.exit(1)
    print(f"ok {name}: no time stamp (header, {len(stamps) - 1} directories)")
PY
# No build folder's name inside any file, packed or not.
for f in "$one"/*; do
  if grep -a -q -e "$work" -e "$src" "$f" ||
     { [ "${f##*.}" = deb ] && dpkg-deb --fsys-tarfile "$f" | grep -a -q -e "$work" -e "$src"; }; then
    fail "$(basename "$f") names a build folder"; else ok "$(basename "$f") names no build folder"; fi
done
exit $failed
