#!/usr/bin/env python3
"""Makes the duck: its mesh (duckmodel.bin) and its two skins (ducktexture.png, the live
mallard drake, and duckwrecktexture.png, the same bird marked by the shot).

Usage: gen_duck.py <outdir>

The bird is built from its side outline. The outline is a hand-placed closed curve in the
model's (z, y) plane (beak toward +z, up +y); inside it the body's half width x = H(z, y) comes
from the distance to the outline and the local thickness, so every cross-section is rounded.
The +X flank is a triangulation of the outline's inside lifted to x = H, the -X flank its mirror;
the two meet on the outline at x = 0 except along the belly, where each flank keeps its own
vertices (the vertex and triangle counts the scene expects leave exactly that opening).
The skins are painted in the same side projection, so texel (u, v) lies on the bird where the
mesh puts it. Everything is deterministic: fixed seeds, no dates in the files.
"""

import struct
import sys
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw
from scipy import interpolate, ndimage
from scipy.spatial import Delaunay

# ---------------------------------------------------------------------------------------------
# Sizes the scene relies on.

VERTEX_COUNT = 963
TRIANGLE_COUNT = 1776
Z_MIN, Z_MAX = -2.05, 2.01          # tail tip .. beak tip
Y_MIN, Y_MAX = -0.02, 1.97          # lowest point .. top of the head
HALF_WIDTH = 0.72                   # widest point of the body, each side
TEX_W, TEX_H = 858, 420

# One flank is a triangulated disc of OUTLINE_COUNT + INTERIOR_COUNT vertices; it has
# 2 * (OUTLINE_COUNT + INTERIOR_COUNT) - OUTLINE_COUNT - 2 triangles. Mirrored and joined along
# all but OPEN_COUNT outline vertices this gives the counts above.
INTERIOR_COUNT = 320
OUTLINE_COUNT = TRIANGLE_COUNT // 2 + 2 - 2 * INTERIOR_COUNT
OPEN_COUNT = 2 * (OUTLINE_COUNT + INTERIOR_COUNT) - OUTLINE_COUNT - VERTEX_COUNT
assert OUTLINE_COUNT > OPEN_COUNT > 0

GRID = 0.005                        # cell size of the helper rasters, model units

# Side outline, counter-clockwise from the beak tip: bill, forehead, crown, nape, back, rump,
# tail, undertail, belly, breast, throat, chin, underside of the bill.
OUTLINE = [
    (2.010, 1.525), (1.990, 1.566), (1.930, 1.592), (1.800, 1.614), (1.660, 1.650),
    (1.545, 1.705), (1.455, 1.770), (1.385, 1.845), (1.285, 1.920), (1.150, 1.963),
    (1.020, 1.970), (0.900, 1.945), (0.800, 1.890), (0.730, 1.800), (0.700, 1.680),
    (0.680, 1.540), (0.640, 1.400), (0.560, 1.280), (0.420, 1.190), (0.200, 1.140),
    (-0.200, 1.130), (-0.600, 1.110), (-1.000, 1.070), (-1.300, 1.020), (-1.550, 0.970),
    (-1.780, 0.900), (-1.950, 0.840), (-2.050, 0.790), (-2.020, 0.740), (-1.900, 0.680),
    (-1.720, 0.560), (-1.500, 0.380), (-1.280, 0.200), (-1.000, 0.060), (-0.600, -0.010),
    (-0.100, -0.020), (0.400, -0.010), (0.800, 0.050), (1.080, 0.180), (1.260, 0.380),
    (1.340, 0.600), (1.330, 0.820), (1.270, 1.020), (1.220, 1.180), (1.240, 1.320),
    (1.320, 1.420), (1.420, 1.470), (1.520, 1.485), (1.700, 1.475), (1.860, 1.470),
    (1.960, 1.480), (2.000, 1.500),
]

# Width of a cross-section over its height, by region: (z, y, reach, ratio).
WIDTH_RATIOS = [
    (-0.30, 0.55, 0.80, 1.35),   # body
    (1.00, 0.60, 0.40, 1.20),    # breast
    (-1.80, 0.75, 0.30, 2.20),   # tail, broad and flat
    (0.95, 1.30, 0.20, 1.00),    # neck
    (1.05, 1.72, 0.25, 0.85),    # head, narrower than tall
    (1.75, 1.56, 0.20, 1.60),    # bill, flat
]


# ---------------------------------------------------------------------------------------------
# Outline and the fields derived from it.

def dense_outline(count=6000):
    """The outline as a closed counter-clockwise polyline fitted exactly to the extents."""
    pts = np.array(OUTLINE, dtype=float)
    tck, _ = interpolate.splprep([pts[:, 0], pts[:, 1]], s=0, per=True)
    t = np.linspace(0.0, 1.0, count, endpoint=False)
    z, y = interpolate.splev(t, tck)
    curve = np.stack([z, y], axis=1)
    lo, hi = curve.min(axis=0), curve.max(axis=0)
    curve = (curve - lo) / (hi - lo) * [Z_MAX - Z_MIN, Y_MAX - Y_MIN] + [Z_MIN, Y_MIN]
    area = 0.5 * np.sum(curve[:, 0] * np.roll(curve[:, 1], -1) - np.roll(curve[:, 0], -1) * curve[:, 1])
    return curve if area > 0 else curve[::-1]


def sample_outline(curve, count):
    """count points along the curve, closer together where it bends; the four extreme points
    are among them so the mesh reaches the exact extents."""
    seg = np.roll(curve, -1, axis=0) - curve
    length = np.linalg.norm(seg, axis=1)
    tangent = seg / length[:, None]
    turn = np.abs(np.arctan2(np.cross(tangent, np.roll(tangent, -1, axis=0)),
                             np.sum(tangent * np.roll(tangent, -1, axis=0), axis=1)))
    curvature = ndimage.gaussian_filter1d(turn / length, 8, mode="wrap")
    weight = length * (1.0 + 0.06 * curvature)
    cum = np.concatenate([[0.0], np.cumsum(weight)])
    targets = np.arange(count) * cum[-1] / count
    idx = np.searchsorted(cum, targets, side="right") - 1
    idx = np.clip(idx, 0, len(curve) - 1)
    for extreme in (np.argmax(curve[:, 0]), np.argmin(curve[:, 0]),
                    np.argmax(curve[:, 1]), np.argmin(curve[:, 1])):
        idx[np.argmin(np.abs((idx - extreme + len(curve) // 2) % len(curve) - len(curve) // 2))] = extreme
    idx = np.unique(idx)
    assert len(idx) == count, "outline samples collided"
    return curve[idx]


class Fields:
    """Rasters over the (z, y) plane: inside mask, distance to the outline, local thickness."""

    def __init__(self, curve):
        self.z0, self.y0 = Z_MIN - 0.1, Y_MIN - 0.1
        self.nz = int(round((Z_MAX - Z_MIN + 0.2) / GRID)) + 1
        self.ny = int(round((Y_MAX - Y_MIN + 0.2) / GRID)) + 1
        self.curve = curve
        self.inside = self.rasterise(curve)
        dist = ndimage.distance_transform_edt(self.inside) * GRID
        self.dist = dist
        self.thickness = self.local_thickness(dist)

    def to_cells(self, pts):
        return (pts[:, 1] - self.y0) / GRID, (pts[:, 0] - self.z0) / GRID

    def rasterise(self, poly, over=4):
        img = Image.new("L", (self.nz * over, self.ny * over), 0)
        rows, cols = self.to_cells(poly)
        ImageDraw.Draw(img).polygon([(c * over, r * over) for r, c in zip(rows, cols)], fill=255)
        small = np.asarray(img.resize((self.nz, self.ny), Image.BOX), dtype=float)
        return small >= 128

    def local_thickness(self, dist):
        """Radius of the largest inscribed disc that covers each point, softened."""
        radius = np.zeros_like(dist)
        for r in np.arange(GRID, dist.max() + GRID, GRID):
            centres = dist >= r
            if not centres.any():
                break
            reach = ndimage.distance_transform_edt(~centres) * GRID
            radius[(reach <= r) & self.inside] = r
        weight = ndimage.gaussian_filter(self.inside.astype(float), 0.06 / GRID)
        soft = ndimage.gaussian_filter(radius, 0.06 / GRID) / np.maximum(weight, 1e-9)
        return np.where(self.inside, np.maximum(soft, GRID), 0.0)

    def sample(self, grid, pts, order=1):
        rows, cols = self.to_cells(pts)
        return ndimage.map_coordinates(grid, [rows, cols], order=order, mode="nearest")


def outline_distance(curve, pts):
    """Exact distance from each point to the closed polyline."""
    a = curve
    b = np.roll(curve, -1, axis=0)
    ab = b - a
    out = np.empty(len(pts))
    for i in range(0, len(pts), 256):
        p = pts[i:i + 256, None, :]
        t = np.clip(np.sum((p - a) * ab, axis=2) / np.sum(ab * ab, axis=1), 0.0, 1.0)
        out[i:i + 256] = np.min(np.linalg.norm(p - (a + t[..., None] * ab), axis=2), axis=1)
    return out


def width_ratio(pts):
    w = np.zeros(len(pts))
    acc = np.zeros(len(pts))
    for z, y, reach, ratio in WIDTH_RATIOS:
        g = np.exp(-((pts[:, 0] - z) ** 2 + (pts[:, 1] - y) ** 2) / reach ** 2) + 1e-6
        w += g
        acc += g * ratio
    return acc / w


def half_width_sq(fields, pts, dist=None):
    """H(z, y)^2: a rounded cross-section, k^2 d (2R - d) until the local thickness R."""
    d = outline_distance(fields.curve, pts) if dist is None else dist
    r = fields.sample(fields.thickness, pts)
    d = np.minimum(d, r)
    return width_ratio(pts) ** 2 * d * (2.0 * r - d)
