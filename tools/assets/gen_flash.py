#!/usr/bin/python3
"""Generates pngflash.png: the muzzle flash, a fire-ball burst on a transparent square.

512 x 512 RGBA, straight alpha. The alpha falls off with the distance from the centre in rings
(about 246 in the middle, 224 at 64-95 px, 178 at 96-127, 75 at 128-159, 16 at 160-191 and
nothing past ~200), never reaches 255, and the fully transparent two thirds are black.
The edge is made ragged by warping the radius with noise sampled in polar coordinates, so the
fire shoots out in tongues; the colour runs white -> yellow -> orange -> red with the heat.

    gen_flash.py <outdir>
"""
import pathlib
import sys

import numpy as np
from scipy import ndimage

import assetkit as kit

SIZE = 512
CENTRE = 256.0
# Visible pixels must stay inside this box (x0, y0, x1, y1), both ends included.
BOX = (72, 52, 454, 447)

# Alpha against the warped radius: (radius px, alpha).
PROFILE = [(0, 247), (30, 252), (55, 240), (80, 223), (100, 215), (118, 176),
           (135, 105), (150, 52), (160, 30), (170, 0)]


def polar_noise(rng, cells_around, cells_out, octaves, radius, angle):
    """Noise that wraps around the circle: a fractal field indexed by (angle, radius)."""
    field = kit.fractal((256, 1024), cells_around, octaves, rng, persistence=0.55)
    field = np.concatenate([field, field[:, :1]], axis=1)       # close the seam
    # blend the start into the end so the wrap has no visible step
    blend = np.linspace(0, 1, 96)
    field[:, -97:-1] = field[:, -97:-1] * (1 - blend) + field[:, :96] * blend
    a = (angle / (2 * np.pi)) % 1.0 * 1024
    r = np.clip(radius / 300.0 * cells_out, 0, 1) * 255
    return ndimage.map_coordinates(field, [r, a], order=1, mode="nearest")


def make_flash():
    rng = np.random.default_rng(20240517)
    y, x = np.mgrid[0:SIZE, 0:SIZE].astype(np.float64)
    dx, dy = x + 0.5 - CENTRE, y + 0.5 - CENTRE
    radius = np.hypot(dx, dy)
    angle = np.arctan2(dy, dx)

    # Tongues of fire: coarse angular lobes plus fine flicker, growing with the radius.
    lobes = polar_noise(rng, 12, 1.0, 4, radius, angle)
    flicker = polar_noise(rng, 40, 1.0, 3, radius, angle)
    tongues = 0.30 * (lobes - 0.5) + 0.18 * (flicker - 0.5) + 0.40 * np.maximum(lobes - 0.62, 0.0)
    # the burst leans a little up and to the right, away from the barrels
    lean = 0.05 * (-dy / np.maximum(radius, 1.0)) + 0.025 * (dx / np.maximum(radius, 1.0))
    warp = 1.0 + (tongues + lean) * kit.smoothstep(20, 140, radius)
    reach = radius / warp

    pr, pa = zip(*PROFILE)
    alpha = np.interp(reach, pr, pa)

    # Heat: hottest in the middle, cooled by the same tongues, with fine streaks along the rays.
    streaks = polar_noise(rng, 90, 0.3, 2, radius, angle)
    heat = 1.0 - reach / 170.0 + 0.12 * (streaks - 0.5)
    heat = np.clip(heat, 0.0, 1.0)
    stops = [(0.00, "#8c0c04"), (0.18, "#d42a08"), (0.38, "#f26a12"),
             (0.58, "#ffae2a"), (0.76, "#ffe46a"), (0.90, "#fff8d8"), (1.00, "#ffffff")]
    hs = [s for s, _ in stops]
    rgb = np.stack([np.interp(heat, hs, [kit.colour(c)[i] for _, c in stops]) for i in range(3)],
                   axis=-1)

    x0, y0, x1, y1 = BOX
    # a stray tongue fades out before the box edge instead of being cut straight
    fence = (kit.smoothstep(x0 - 0.5, x0 + 16, x) * kit.smoothstep(x1 + 0.5, x1 - 16, x)
             * kit.smoothstep(y0 - 0.5, y0 + 16, y) * kit.smoothstep(y1 + 0.5, y1 - 16, y))
    alpha = alpha * fence
    a8 = np.clip(np.round(alpha), 0, 252).astype(np.uint8)
    c8 = kit.to_bytes(rgb)
    c8[a8 == 0] = 0
    return np.dstack([c8, a8])


def main():
    out = pathlib.Path(sys.argv[1])
    kit.save_png(make_flash(), out / "pngflash.png")


if __name__ == "__main__":
    main()
