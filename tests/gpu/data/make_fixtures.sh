#!/usr/bin/env bash
# Regenerates the JPEG fixtures of the bitmap tests: a 32 x 32 picture of four flat quadrants
# (red, green / blue, yellow), coded 4:4:4 with a restart marker every MCU row and 4:2:0 with a
# restart marker after every MCU. Needs cjpeg (libjpeg-turbo-progs).
set -euo pipefail
cd "$(dirname "$0")"
ppm=$(mktemp)
trap 'rm -f "$ppm"' EXIT
/usr/bin/python3 - "$ppm" <<'PY'
import sys
quads = [[(220, 30, 30), (30, 200, 40)], [(40, 40, 210), (230, 220, 40)]]
rows = bytearray()
for y in range(32):
    for x in range(32):
        rows += bytes(quads[y // 16][x // 16])
open(sys.argv[1], "wb").write(b"P6\n32 32\n255\n" + bytes(rows))
PY
cjpeg -quality 95 -sample 1x1 -restart 1 -outfile quadrants444.jpg "$ppm"
cjpeg -quality 95 -sample 2x2 -restart 1B -outfile quadrants420.jpg "$ppm"
