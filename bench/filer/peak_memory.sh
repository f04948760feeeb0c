#!/usr/bin/env bash
# Peak memory of the component stream reader on lists of nil items of 1 MiB and 10 MiB: one
# record whose only property holds a list of 1-byte items, the shape that makes the most values
# per byte.
#
#   bench/filer/peak_memory.sh <builddir>
set -euo pipefail
build=$(cd "${1:?usage: $0 <builddir>}" && pwd)
nice -n 10 cmake --build "$build" -j2 --target bench_read_record >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for mib in 1 10; do
  file="$work/nil-list-$mib.bin"
  /usr/bin/python3 - "$file" "$mib" <<'PY'
import sys
path, mib = sys.argv[1], int(sys.argv[2])
head = b"TPF0" + bytes([2]) + b"TA" + bytes([1]) + b"a" + bytes([1]) + b"P" + bytes([1])
tail = bytes([0, 0, 0])  # list end, properties end, children end
items = mib * 1024 * 1024 - len(head) - len(tail)
with open(path, "wb") as f:
    f.write(head + bytes([13]) * items + tail)  # 13: nil
PY
  out=$(/usr/bin/time -v "$build/bench/bench_read_record" "$file" 2>"$work/time.txt")
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  echo "$mib MiB of nil list items: $out; peak $((peak / 1024)) MiB"
done
