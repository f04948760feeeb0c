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
OPEN_COUNT = VERTEX_COUNT - 2 * (OUTLINE_COUNT + INTERIOR_COUNT) + OUTLINE_COUNT
assert OUTLINE_COUNT > OPEN_COUNT > 0

GRID = 0.005                        # cell size of the helper rasters, model units

# Side outline, counter-clockwise from the beak tip: bill, forehead, crown, nape, back, rump,
# tail, undertail, belly, breast, throat, chin, underside of the bill.
OUTLINE = [
    (2.010, 1.525), (1.990, 1.566), (1.930, 1.592), (1.800, 1.614), (1.660, 1.650),
    (1.545, 1.705), (1.455, 1.770), (1.385, 1.845), (1.285, 1.920), (1.150, 1.963),
    (1.020, 1.970), (0.900, 1.945), (0.800, 1.890), (0.730, 1.800), (0.700, 1.680),
    (0.680, 1.540), (0.640, 1.400), (0.560, 1.260), (0.420, 1.160), (0.200, 1.100),
    (-0.200, 1.085), (-0.600, 1.065), (-1.000, 1.030), (-1.300, 0.990), (-1.550, 0.950),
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
    (1.00, 0.60, 0.40, 1.25),    # breast
    (-1.80, 0.75, 0.30, 1.50),   # tail, flat
    (0.95, 1.30, 0.20, 1.10),    # neck
    (1.05, 1.72, 0.25, 1.00),    # head
    (1.75, 1.56, 0.20, 2.40),    # bill, broad and flat
]

# Seen from above the body is an oval: its half width, as a share of the widest, along z.
PLANFORM = [(-2.10, 0.30), (-1.60, 0.55), (-0.90, 0.88), (-0.20, 1.00), (0.50, 0.98),
            (1.00, 0.84), (1.40, 0.62)]


# ---------------------------------------------------------------------------------------------
# Outline and the fields derived from it.

def dense_outline(count=6000):
    """The outline as a closed counter-clockwise polyline."""
    pts = np.array(OUTLINE, dtype=float)
    tck, _ = interpolate.splprep([pts[:, 0], pts[:, 1]], s=0, per=True)
    t = np.linspace(0.0, 1.0, count, endpoint=False)
    z, y = interpolate.splev(t, tck)
    curve = np.stack([z, y], axis=1)
    return curve if polygon_area(curve) > 0 else curve[::-1]


def polygon_area(poly):
    return 0.5 * np.sum(poly[:, 0] * np.roll(poly[:, 1], -1) - np.roll(poly[:, 0], -1) * poly[:, 1])


def sample_outline(curve, count):
    """count points along the curve, closer together where it bends; curve and points are then
    fitted together so the points reach the exact extents."""
    seg = np.roll(curve, -1, axis=0) - curve
    length = np.linalg.norm(seg, axis=1)
    tangent = seg / length[:, None]
    turn = np.abs(np.arctan2(np.cross(tangent, np.roll(tangent, -1, axis=0)),
                             np.sum(tangent * np.roll(tangent, -1, axis=0), axis=1)))
    curvature = ndimage.gaussian_filter1d(turn / length, 8, mode="wrap")
    weight = length * (1.0 + 0.06 * curvature)
    cum = np.concatenate([[0.0], np.cumsum(weight)])
    targets = (np.arange(count) + 0.5) * cum[-1] / count
    idx = np.clip(np.searchsorted(cum, targets, side="right") - 1, 0, len(curve) - 1)
    assert len(np.unique(idx)) == count, "outline samples collided"
    rim = curve[idx]
    lo, hi = rim.min(axis=0), rim.max(axis=0)
    fit = lambda p: (p - lo) / (hi - lo) * [Z_MAX - Z_MIN, Y_MAX - Y_MIN] + [Z_MIN, Y_MIN]
    return fit(curve), fit(rim)


def inside_polygon(poly, pts):
    """Crossing-number test of each point against the closed polygon."""
    a = poly
    b = np.roll(poly, -1, axis=0)
    inside = np.zeros(len(pts), dtype=bool)
    for i in range(0, len(pts), 512):
        p = pts[i:i + 512, None, :]
        crosses = (a[:, 1] > p[..., 1]) != (b[:, 1] > p[..., 1])
        t = (p[..., 1] - a[:, 1]) / np.where(b[:, 1] != a[:, 1], b[:, 1] - a[:, 1], 1.0)
        hit = crosses & (p[..., 0] < a[:, 0] + t * (b[:, 0] - a[:, 0]))
        inside[i:i + 512] = np.count_nonzero(hit, axis=1) % 2 == 1
    return inside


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
    return (width_ratio(pts) * planform(pts)) ** 2 * d * (2.0 * r - d)


def planform(pts):
    """Taper of the body toward tail and breast; the neck and head above keep their own width."""
    zs, share = np.array(PLANFORM).T
    body = np.interp(pts[:, 0], zs, share)
    weight = np.clip((1.35 - pts[:, 1]) / 0.35, 0.0, 1.0)
    weight = weight * weight * (3 - 2 * weight)
    return 1.0 - weight + weight * body


# ---------------------------------------------------------------------------------------------
# Mesh.

def place_interior(fields, rim, rng):
    """INTERIOR_COUNT points inside the outline, dense near it and sparser deep inside, relaxed
    with edge springs so the triangles come out well shaped (outline points stay put)."""
    spacing = np.mean(np.linalg.norm(np.roll(rim, -1, axis=0) - rim, axis=1))
    keep_off = 0.55 * spacing
    grad_r, grad_c = np.gradient(fields.dist)

    def size(p):
        return np.minimum(1.0 + 0.6 * fields.sample(fields.dist, p) / spacing, 3.0)

    zs = np.arange(Z_MIN, Z_MAX, spacing / 2)
    ys = np.arange(Y_MIN, Y_MAX, spacing / 2 * np.sqrt(3) / 2)
    gz, gy = np.meshgrid(zs, ys)
    gz = gz + (np.arange(len(ys))[:, None] % 2) * spacing / 4
    cand = np.stack([gz.ravel(), gy.ravel()], axis=1)
    cand = cand[fields.sample(fields.dist, cand) >= 1.2 * keep_off]
    prob = 1.0 / size(cand) ** 2
    pts = cand[rng.choice(len(cand), INTERIOR_COUNT, replace=False, p=prob / prob.sum())]

    n_rim = len(rim)
    for step in range(200):
        allp = np.vstack([rim, pts])
        tri = inside_triangles(rim, allp)
        edges = unique_edges(tri)
        vec = allp[edges[:, 1]] - allp[edges[:, 0]]
        length = np.linalg.norm(vec, axis=1)
        want = size(0.5 * (allp[edges[:, 0]] + allp[edges[:, 1]]))
        want *= 1.2 * np.sqrt(np.sum(length ** 2) / np.sum(want ** 2))
        push = np.maximum(want - length, 0.0) / length
        force = np.zeros_like(allp)
        np.add.at(force, edges[:, 0], -push[:, None] * vec)
        np.add.at(force, edges[:, 1], push[:, None] * vec)
        pts = pts + 0.2 * force[n_rim:]
        # Points that drift too near the outline are put back inside.
        d = fields.sample(fields.dist, pts)
        low = d < keep_off
        if low.any():
            g = np.stack([fields.sample(grad_c, pts[low]), fields.sample(grad_r, pts[low])], axis=1)
            g /= np.maximum(np.linalg.norm(g, axis=1, keepdims=True), 1e-12)
            pts[low] += (keep_off - d[low])[:, None] * g
    return pts


def inside_triangles(rim, pts):
    """Delaunay triangles of pts that lie inside the rim polygon (pts begin with the rim)."""
    tri = Delaunay(pts).simplices
    return tri[inside_polygon(rim, pts[tri].mean(axis=1))]


def unique_edges(tri):
    e = np.vstack([tri[:, [0, 1]], tri[:, [1, 2]], tri[:, [2, 0]]])
    return np.unique(np.sort(e, axis=1), axis=0)


def flank_triangulation(rim, interior):
    """Triangles of one flank over rim + interior points, counter-clockwise in (z, y)."""
    pts = np.vstack([rim, interior])
    n_rim = len(rim)
    tri = inside_triangles(rim, pts)
    a, b, c = pts[tri[:, 0]], pts[tri[:, 1]], pts[tri[:, 2]]
    flip = np.cross(b - a, c - a) < 0
    tri[flip] = tri[flip][:, [0, 2, 1]]
    tri = lift_ears(pts, tri, n_rim)
    edges = {tuple(e) for e in unique_edges(tri)}
    for i in range(n_rim):
        assert tuple(sorted((i, (i + 1) % n_rim))) in edges, f"outline edge {i} missing"
    assert len(tri) == 2 * len(pts) - n_rim - 2, "the flank is not one disc"
    return tri


def lift_ears(pts, tri, n_rim):
    """A triangle with all three corners on the outline would lie flat at x = 0 (a notch in the
    body); flip one of its inner edges with a neighbour that has an interior corner. At a sharp
    tip the flips walk outward one triangle at a time."""
    tri = tri.copy()

    def ccw(t):
        p = pts[t]
        return np.cross(p[1] - p[0], p[2] - p[0]) > 1e-12

    changed = True
    while changed:
        changed = False
        for e in np.flatnonzero(tri.max(axis=1) < n_rim):
            t = tri[e]
            for k in range(3):
                p, q, r = t[k], t[(k + 1) % 3], t[(k + 2) % 3]
                if (q - p) % n_rim in (1, n_rim - 1):
                    continue                    # an outline edge
                other = np.flatnonzero(np.isin(tri, [p, q]).sum(axis=1) == 2)
                other = other[other != e]
                s = [v for v in tri[other[0]] if v not in (p, q)][0]
                one, two = np.array([r, p, s]), np.array([r, s, q])
                if s >= n_rim and ccw(one) and ccw(two):
                    tri[e], tri[other[0]] = one, two
                    changed = True
                    break
    assert np.all(tri.max(axis=1) >= n_rim), "a triangle lies flat on the outline"
    return tri


def outward_normals(fields, rim, interior, x):
    """Unit normals of the +X flank: the gradient of x^2 - H(z, y)^2."""
    eps = 1e-4
    n = np.zeros((len(rim) + len(interior), 3))
    # On the outline the surface stands upright: the normal is the curve's outward normal.
    tangent = np.roll(rim, -1, axis=0) - np.roll(rim, 1, axis=0)
    n[:len(rim), 1] = -tangent[:, 0]
    n[:len(rim), 2] = tangent[:, 1]
    dz = half_width_sq(fields, interior + [eps, 0]) - half_width_sq(fields, interior - [eps, 0])
    dy = half_width_sq(fields, interior + [0, eps]) - half_width_sq(fields, interior - [0, eps])
    n[len(rim):, 0] = 2.0 * x[len(rim):]
    n[len(rim):, 1] = -dy / (2 * eps)
    n[len(rim):, 2] = -dz / (2 * eps)
    return n / np.linalg.norm(n, axis=1, keepdims=True)


def settle_normals(positions, normals, triangles, margin=0.02):
    """Where the mesh is coarse (thin bill, tail tip) a smooth normal can lean past one of its
    triangles; such vertices take the angle-weighted normal of their own triangles instead."""
    a, b, c = (positions[triangles[:, k]] for k in range(3))
    outward = -np.cross(b - a, c - a)
    outward /= np.linalg.norm(outward, axis=1, keepdims=True)
    mesh_normal = np.zeros_like(normals)
    for k in range(3):
        p, q, r = (positions[triangles[:, (k + j) % 3]] for j in range(3))
        e1, e2 = q - p, r - p
        angle = np.arccos(np.clip(np.sum(e1 * e2, axis=1) / (np.linalg.norm(e1, axis=1)
                                                             * np.linalg.norm(e2, axis=1)), -1, 1))
        np.add.at(mesh_normal, triangles[:, k], angle[:, None] * outward)
    mesh_normal /= np.linalg.norm(mesh_normal, axis=1, keepdims=True)

    def leaning(n):
        bad = np.zeros(len(n), dtype=bool)
        for k in range(3):
            np.logical_or.at(bad, triangles[:, k], np.sum(outward * n[triangles[:, k]], axis=1) < margin)
        return bad

    normals = np.where(leaning(normals)[:, None], mesh_normal, normals)
    assert not leaning(normals).any(), "a normal leans past one of its triangles"
    return normals


def tangent_frames(normal):
    """Tangent along growing u (toward the tail) and binormal along growing v (downward), both
    in the surface's plane."""
    def along(direction, fallback):
        d = direction - np.sum(direction * normal, axis=1, keepdims=True) * normal
        size = np.linalg.norm(d, axis=1, keepdims=True)
        return np.where(size > 1e-6, d / np.maximum(size, 1e-12), fallback)
    tangent = along(np.array([0.0, 0.0, -1.0]), np.cross(normal, [0.0, -1.0, 0.0]))
    binormal = np.cross(normal, tangent)
    binormal[binormal[:, 1] > 0] *= -1
    return tangent, binormal


def build_mesh(seed=7):
    """Positions, normals, uvs, tangents, binormals and triangles of the whole duck, and
    the (outline curve, outline samples) the skins are painted from."""
    rng = np.random.default_rng(seed)
    curve, rim = sample_outline(dense_outline(), OUTLINE_COUNT)
    fields = Fields(curve)
    interior = place_interior(fields, rim, rng)
    tri = flank_triangulation(rim, interior)

    zy = np.vstack([rim, interior])
    x = np.zeros(len(zy))
    x[len(rim):] = np.sqrt(np.maximum(half_width_sq(fields, interior), 0.0))
    x *= HALF_WIDTH / x.max()
    normal = outward_normals(fields, rim, interior, x)
    pos = np.stack([x, zy[:, 1], zy[:, 0]], axis=1)

    # The belly keeps OPEN_COUNT outline vertices per flank; every other outline vertex is shared.
    n_rim = len(rim)
    lowest = np.argmin(np.abs(rim[:, 0] - 0.1) + 10 * (rim[:, 1] > 0.3))
    open_rim = (np.arange(OPEN_COUNT) + lowest - OPEN_COUNT // 2) % n_rim
    shared = np.ones(len(zy), dtype=bool)
    shared[n_rim:] = False
    shared[open_rim] = False

    # Vertex order: shared outline, +X flank, -X flank.
    order = np.concatenate([np.flatnonzero(shared), np.flatnonzero(~shared)])
    plus = np.empty(len(zy), dtype=int)
    plus[order] = np.arange(len(zy))
    minus = plus.copy()
    minus[~shared] = len(zy) + np.arange((~shared).sum())

    mirror = np.array([-1.0, 1.0, 1.0])
    own = order[np.count_nonzero(shared):]
    positions = np.vstack([pos[order], pos[own] * mirror]) + 0.0     # no -0.0 on the seam
    normals = np.vstack([normal[order], normal[own] * mirror])
    # Stored winding turns away from the normals: (b - a) x (c - a) points inward. A triangle
    # counter-clockwise in (z, y) has its cross product along -x, so the +X flank keeps that
    # order and the mirrored flank reverses it.
    triangles = np.vstack([plus[tri], minus[tri][:, [0, 2, 1]]])
    uv = np.stack([(Z_MAX - positions[:, 2]) / (Z_MAX - Z_MIN),
                   (Y_MAX - positions[:, 1]) / (Y_MAX - Y_MIN)], axis=1)
    normals = settle_normals(positions, normals, triangles)
    tangents, binormals = tangent_frames(normals)
    assert len(positions) == VERTEX_COUNT and len(triangles) == TRIANGLE_COUNT
    return positions, normals, uv, tangents, binormals, triangles, (curve, rim)


# ---------------------------------------------------------------------------------------------
# Skins. Pixel (i, j) of the picture is texture coordinate (i / (W - 1), j / (H - 1)), which the
# mesh places at z = Z_MAX - u (Z_MAX - Z_MIN), y = Y_MAX - v (Y_MAX - Y_MIN).

def pixel_plane():
    u = np.arange(TEX_W) / (TEX_W - 1)
    v = np.arange(TEX_H) / (TEX_H - 1)
    z = Z_MAX - u * (Z_MAX - Z_MIN)
    y = Y_MAX - v * (Y_MAX - Y_MIN)
    return np.meshgrid(z, y)


def to_pixels(zy):
    return np.stack([(Z_MAX - zy[:, 0]) / (Z_MAX - Z_MIN) * (TEX_W - 1),
                     (Y_MAX - zy[:, 1]) / (Y_MAX - Y_MIN) * (TEX_H - 1)], axis=1)


def noise(rng, scale, shape=(TEX_H, TEX_W)):
    """Smooth value noise in -1..1 with features about scale pixels across."""
    coarse = rng.uniform(-1.0, 1.0, (int(shape[0] / scale) + 4, int(shape[1] / scale) + 4))
    fine = ndimage.zoom(coarse, scale, order=3, mode="reflect")
    return np.clip(fine[:shape[0], :shape[1]], -1.0, 1.0)


def octaves(rng, scale, count=4, shape=(TEX_H, TEX_W)):
    total = np.zeros(shape)
    amp = 1.0
    for k in range(count):
        total += amp * noise(rng, max(scale / 2 ** k, 1.5), shape)
        amp *= 0.5
    return total / (2.0 - 2.0 ** (1 - count))


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3 - 2 * t)


def mix(a, b, t):
    t = np.asarray(t)[..., None]
    return a * (1 - t) + np.asarray(b, dtype=float) * t


def rgb(*c):
    return np.array(c, dtype=float)


class Skin:
    """Paints the live drake in the side projection; colours are floats 0..255."""

    def __init__(self, fields, rim, seed=11):
        self.rng = np.random.default_rng(seed)
        self.z, self.y = pixel_plane()
        poly = to_pixels(rim)
        img = Image.new("L", (TEX_W * 4, TEX_H * 4), 0)
        ImageDraw.Draw(img).polygon([(4 * x + 2, 4 * y + 2) for x, y in poly], fill=255)
        self.cover = np.asarray(img.resize((TEX_W, TEX_H), Image.BOX), dtype=float) / 255.0
        self.inside = self.cover > 0.5
        # Distance inside the bird in model units, and its rounded flank for the light.
        px = (Z_MAX - Z_MIN) / (TEX_W - 1)
        # The belly touches the sheet's lower edge: a margin outside keeps the distance honest.
        self.depth = ndimage.distance_transform_edt(np.pad(self.inside, 1))[1:-1, 1:-1] * px
        pts = np.stack([self.z.ravel(), self.y.ravel()], axis=1)
        h2 = half_width_sq(fields, pts, self.depth.ravel()).reshape(self.z.shape)
        self.h = np.sqrt(np.maximum(h2, 0.0))
        # Slopes of H^2 (rows run down -y, columns toward -z), with a margin of zeros so the
        # belly at the sheet's lower edge still turns downward.
        gy, gz = np.gradient(np.pad(np.where(self.inside, h2, 0.0), 1), px)
        n = np.stack([2.0 * self.h, gy[1:-1, 1:-1], gz[1:-1, 1:-1]], axis=-1)
        n /= np.maximum(np.linalg.norm(n, axis=-1, keepdims=True), 1e-9)
        self.normal = n

    # -- layout of the plumage, in model units -------------------------------------------

    def collar_line(self):
        return 1.285 - 0.13 * (self.z - 0.65) / 0.6

    def bill_base(self):
        return 1.455 + 0.16 * (self.y - 1.48)

    def wing_line(self):
        """Lower edge of the folded wing along z."""
        z = self.z
        return np.interp(z, [-1.70, -1.45, -1.00, -0.40, 0.20, 0.55, 0.80],
                         [0.86, 0.70, 0.64, 0.66, 0.74, 0.86, 1.05])

    # -- painting -------------------------------------------------------------------------

    def paint(self):
        z, y, rng = self.z, self.y, self.rng
        grain = octaves(rng, 6.0, 3)
        soft = octaves(rng, 40.0, 3)

        # Flank and belly: pale grey with fine wavy vermiculation, cream toward the belly.
        vermic = np.sin((y * 95.0 + 2.2 * octaves(rng, 14.0, 3) + 0.6 * grain) * np.pi)
        col = mix(rgb(188, 188, 182), rgb(140, 140, 136), smoothstep(0.55, 1.0, vermic) * 0.55)
        edge, _, tone = self.feathers(0.22, 0.11, 23)
        col = col * (1.0 + 0.03 * tone)[..., None]
        col = mix(col, rgb(214, 212, 204), edge * 0.35)
        col = mix(col, rgb(226, 216, 194), smoothstep(0.45, 0.05, y) * 0.8)

        # Rear: a white band, then the black stern and the white outer tail.
        col = mix(col, rgb(232, 230, 222), smoothstep(-1.12, -1.22, z + 0.08 * soft) * (y < 0.95))
        stern = smoothstep(-1.33, -1.42, z + 0.05 * soft + 0.12 * (y - 0.5))
        sheen = np.clip(self.normal[..., 0] * 0.5 + self.normal[..., 1] * 0.7 + 0.3 * soft, 0, 1)
        col = mix(col, mix(rgb(34, 36, 40), rgb(60, 80, 70), sheen ** 2), stern)
        curl = np.hypot((z + 1.60) / 0.055, (y - 0.895) / 0.05)
        hook = smoothstep(0.25, 0.0, np.abs(curl - 0.8)) * ((z < -1.60) | (y > 0.895))
        col = mix(col, rgb(26, 28, 32), hook)
        col = mix(col, rgb(214, 214, 206), smoothstep(-1.80, -1.90, z + 0.04 * soft) * (y < 0.84))

        # Folded wing and back: grey-brown feathers with pale edges, darker primaries behind.
        wing = smoothstep(-0.02, 0.02, y - self.wing_line() + 0.015 * soft)
        wing *= smoothstep(-1.62, -1.52, z)
        edge, shaft, tone = self.feathers(0.17, 0.075, 21, lean=0.06)
        wcol = rgb(126, 110, 92) * (1.0 + 0.08 * tone)[..., None]
        wcol = mix(wcol, rgb(168, 154, 132), edge * 0.5)
        wcol = mix(wcol, rgb(92, 80, 68), shaft * 0.35)
        wcol = mix(wcol, rgb(82, 74, 66), smoothstep(-0.75, -1.10, z) * 0.85)
        wcol = mix(wcol, rgb(96, 86, 76), smoothstep(0.95, 1.12, y) * 0.7)
        wcol = self.speculum(wcol, soft)
        col = mix(col, wcol, wing)

        # Breast: chestnut, purple-brown with darker scallops.
        breast = ((z - 1.30) / 0.72) ** 2 + ((y - 0.86) / 0.66) ** 2 + 0.05 * soft
        breast = smoothstep(1.02, 0.94, breast)
        edge, _, tone = self.feathers(0.075, 0.05, 22)
        bcol = rgb(112, 50, 34) * (1.0 + 0.07 * tone)[..., None]
        bcol = mix(bcol, rgb(80, 38, 32), edge * 0.45)
        col = mix(col, bcol, breast)

        # Collar, head and bill.
        collar = self.collar_line() + 0.01 * soft
        ring = smoothstep(0.032, 0.02, np.abs(y - collar)) * (z > 0.56)
        head = smoothstep(-0.005, 0.01, y - collar - 0.02) * (z > 0.5)
        col = mix(col, self.head_colour(soft, grain), head)
        col = mix(col, rgb(238, 236, 228), ring)
        col = self.bill(col, soft)
        col = self.eye(col)

        # Feather grain everywhere, then the light.
        col *= (1.0 + 0.07 * grain)[..., None]
        # Black feathers keep some light of their own so they never sink into the ground.
        return col * np.maximum(self.light(), 0.5 * stern)[..., None]

    def feathers(self, length, height, seed, lean=0.0):
        """Overlapping feathers on a staggered grid, each an oval pointing to the tail; a
        feather nearer the head lies over the one behind it. Returns (edge, shaft, tone): 1 on a
        feather's rim, 1 on its shaft, and a per-feather shade in -1..1."""
        rng = np.random.default_rng(seed)
        z, y = self.z, self.y + lean * self.z
        cols, rows = int(5.0 / length) + 4, int(2.4 / height) + 4
        jitter = rng.uniform(-0.3, 0.3, (rows, cols, 2))
        tone = rng.uniform(-1.0, 1.0, (rows, cols))
        size = rng.uniform(0.85, 1.15, (rows, cols))
        gr = (y + 0.2) / height
        best = np.full(z.shape, -np.inf)
        edge = np.zeros(z.shape)
        shaft = np.zeros(z.shape)
        shade = np.zeros(z.shape)
        for dr in (-1, 0, 1):
            r = np.clip(np.floor(gr).astype(int) + dr, 0, rows - 1)
            shift = 0.5 * (r % 2)
            gc = (z + 2.2) / length - shift
            for dc in (-1, 0, 1):
                c = np.clip(np.floor(gc).astype(int) + dc, 0, cols - 1)
                cz = (c + shift + 0.5 + jitter[r, c, 0]) * length - 2.2
                cy = (r + 0.5 + jitter[r, c, 1]) * height - 0.2
                k = size[r, c]
                a = (z - cz) / (0.9 * length * k)
                b = (y - cy) / (0.75 * height * k)
                rad = np.hypot(a, b)
                front = cz + 0.9 * length * k
                take = (rad < 1.0) & (front > best)
                best = np.where(take, front, best)
                edge = np.where(take, smoothstep(0.72, 0.98, rad), edge)
                shaft = np.where(take, smoothstep(0.10, 0.0, np.abs(b)) * (a > -0.2), shaft)
                shade = np.where(take, tone[r, c], shade)
        return edge, shaft, shade

    def speculum(self, wcol, soft):
        """The blue-violet wing patch with its white borders, low on the rear of the wing."""
        z, y = self.z, self.y
        low = self.wing_line()
        across = (y - low - 0.02) / 0.12                  # 0 at the lower border, 1 upper
        along = smoothstep(-1.12, -1.04, z + 0.02 * soft) * smoothstep(-0.50, -0.58, z)
        iris = 0.5 + 0.5 * np.sin(z * 9.0 + 2.0 * soft)
        blue = mix(rgb(58, 52, 168), rgb(96, 70, 196), iris)
        patch = (across > 0.15) & (across < 0.85)
        border = ((across > -0.05) & (across <= 0.15)) | ((across >= 0.85) & (across < 1.05))
        black = ((across > 0.12) & (across <= 0.2)) | ((across >= 0.8) & (across < 0.88))
        wcol = mix(wcol, rgb(240, 240, 236), border * along)
        wcol = mix(wcol, blue, patch * along)
        return mix(wcol, rgb(20, 20, 28), black * along)

    def head_colour(self, soft, grain):
        """Iridescent green: bright where the light falls, toward blue-violet in the shade."""
        light = np.clip(self.normal[..., 0] * 0.6 + self.normal[..., 1] * 0.6 + 0.2 * soft, 0, 1)
        dark = rgb(16, 58, 40)
        green = rgb(34, 122, 58)
        bright = rgb(92, 178, 92)
        violet = rgb(44, 40, 96)
        col = mix(dark, green, light)
        col = mix(col, bright, smoothstep(0.75, 1.0, light) * 0.7)
        col = mix(col, violet, smoothstep(0.3, 0.0, light) * 0.35)
        streak = np.sin((self.z * 70 + self.y * 30 + 3 * grain) * np.pi)
        return col * (1.0 + 0.06 * streak)[..., None]

    def bill(self, col, soft):
        z, y = self.z, self.y
        bill = smoothstep(-0.008, 0.008, z - self.bill_base()) * (y > 1.40)
        yellow = mix(rgb(236, 194, 48), rgb(222, 150, 40), smoothstep(1.55, 1.95, z) * 0.6)
        gape = 1.505 + 0.03 * (z - 1.5)
        lower = y < gape
        yellow = mix(yellow, rgb(214, 136, 36), lower * 0.6)
        yellow = mix(yellow, rgb(120, 84, 30), smoothstep(0.012, 0.0, np.abs(y - gape)) * 0.8)
        nail = smoothstep(1.945, 1.965, z) * (y > 1.52)
        yellow = mix(yellow, rgb(44, 38, 30), nail)
        nostril = ((z - 1.64) / 0.032) ** 2 + ((y - 1.625) / 0.012) ** 2
        yellow = mix(yellow, rgb(70, 52, 24), smoothstep(1.0, 0.6, nostril))
        return mix(col, yellow, bill)

    def eye(self, col):
        z, y = self.z, self.y
        r = np.hypot(z - 1.16, y - 1.775)
        col = mix(col, rgb(20, 28, 20), smoothstep(0.042, 0.034, r))
        col = mix(col, rgb(62, 34, 20), smoothstep(0.030, 0.024, r))
        col = mix(col, rgb(6, 6, 6), smoothstep(0.017, 0.012, r))
        glint = np.hypot(z - 1.170, y - 1.787)
        return mix(col, rgb(250, 250, 245), smoothstep(0.008, 0.004, glint))

    def light(self):
        """Soft light from above, in front of the bird and a little toward the viewer."""
        n = self.normal
        sun = np.array([0.55, 0.72, 0.42])
        sun /= np.linalg.norm(sun)
        diffuse = np.clip(n @ sun, -1.0, 1.0)
        wrap = (diffuse + 0.5) / 1.5
        under = smoothstep(0.35, -0.02, self.y) * 0.25
        return np.clip(0.42 + 0.72 * np.clip(wrap, 0, 1) - under, 0.0, 1.25)

    def sheet(self, col):
        """The bird over a near-black ground; its colours bleed a little past the outline so
        filtering at the edge never pulls in black."""
        dist, (ri, ci) = ndimage.distance_transform_edt(~self.inside, return_indices=True)
        spread = col[ri, ci]
        fade = np.clip(1.0 - (dist - 6.0) / 18.0, 0.0, 1.0) ** 1.6
        ground = rgb(7, 7, 8) + 3.0 * noise(self.rng, 30.0)[..., None]
        out = mix(ground, spread, fade)
        return np.clip(np.round(out), 0, 255).astype(np.uint8)


def write_png(path, array):
    mode = "RGBA" if array.shape[2] == 4 else "RGB"
    Image.fromarray(array, mode).save(path, format="PNG", optimize=False, compress_level=9)


# Where the shot marks the bird: the lower body and wing, down to the sheet's lower edge.
WRECK_BOX = (293, 236, 742, 419)        # x0, y0, x1, y1, inclusive


def wreck(live, seed=31):
    """The live sheet with blood splashes, drops and runs, all inside WRECK_BOX; a faint red
    mist around them changes the picture slightly, everything outside the box stays as is."""
    rng = np.random.default_rng(seed)
    x0, y0, x1, y1 = WRECK_BOX
    h, w = y1 - y0 + 1, x1 - x0 + 1
    ys, xs = np.mgrid[0:h, 0:w].astype(float)
    cover = np.zeros((h, w))

    def blob(cx, cy, radius, spikes):
        ang = np.arctan2(ys - cy, xs - cx)
        dist = np.hypot(xs - cx, ys - cy)
        wobble = sum(rng.uniform(0.05, 0.16) * np.sin(k * ang + rng.uniform(0, 2 * np.pi))
                     for k in (2, 3, 5, 7))
        ray = np.zeros_like(ang)
        for a in rng.uniform(-np.pi, np.pi, spikes):
            off = np.angle(np.exp(1j * (ang - a)))
            ray = np.maximum(ray, rng.uniform(0.3, 0.8) * np.exp(-(off / 0.05) ** 2))
        edge = radius * (1.0 + wobble + ray)
        return smoothstep(1.0, -1.0, dist - edge)

    def drop(cx, cy, radius):
        return smoothstep(0.8, -0.8, np.hypot(xs - cx, ys - cy) - radius)

    def run(cx, cy, width):
        """A trickle from (cx, cy) down to the lower edge, wavering a little."""
        wave = cx + np.cumsum(rng.normal(0.0, 0.35, h))[:, None] * (ys > cy) * 0.3
        body = smoothstep(width / 2 + 0.7, width / 2 - 0.7, np.abs(xs - wave))
        return body * smoothstep(cy - 1, cy + 2, ys)

    for cx, cy, r, n in [(175, 72, 40, 6), (300, 108, 30, 5), (95, 128, 25, 4), (385, 62, 17, 3),
                         (240, 152, 20, 3), (130, 40, 14, 2)]:
        cover = np.maximum(cover, blob(cx, cy, r, n))
    for _ in range(140):
        cx, cy = rng.uniform(8, w - 8), rng.uniform(6, h - 4)
        near = min(np.hypot(cx - 175, cy - 70) / 150, 1.0)
        if rng.uniform() < 1.0 - 0.6 * near:
            cover = np.maximum(cover, drop(cx, cy, rng.uniform(0.8, 4.2) * (1.2 - 0.5 * near)))
    for cx, cy, width in [(160, 95, 5.0), (196, 92, 3.5), (305, 122, 4.0), (100, 138, 3.0),
                          (248, 160, 2.5)]:
        cover = np.maximum(cover, run(cx, cy, width))

    thick = octaves(rng, 10.0, 3, (h, w))
    blood = mix(rgb(190, 66, 50), rgb(124, 28, 22), np.clip(0.5 + 0.6 * thick, 0, 1))
    gloss = smoothstep(0.55, 0.85, octaves(rng, 3.0, 2, (h, w))) * cover
    blood = mix(blood, rgb(226, 120, 104), gloss * 0.5)
    mist = np.minimum(ndimage.gaussian_filter(cover, 24.0) * 0.6, 0.3)
    mist *= smoothstep(0, 12, xs) * smoothstep(0, 12, w - 1 - xs) * smoothstep(0, 12, ys)

    out = live.astype(float).copy()
    patch = out[y0:y1 + 1, x0:x1 + 1]
    patch = mix(patch, patch * rgb(1.0, 0.8, 0.78), mist)
    patch = mix(patch, blood, np.clip(cover * 0.95 + 0.05 * (cover > 0.5), 0, 1))
    out[y0:y1 + 1, x0:x1 + 1] = patch
    rgba = np.concatenate([np.clip(np.round(out), 0, 255), np.full((TEX_H, TEX_W, 1), 255.0)], axis=2)
    return rgba.astype(np.uint8)


# ---------------------------------------------------------------------------------------------
# The mesh as the model's Data property.

EXTENDED_ONE = bytes([0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F])
MATERIAL = "frmShootingRange.DuckModelMat02"


def short_string(text):
    raw = text.encode("ascii")
    assert len(raw) < 256
    return bytes([len(raw)]) + raw


def model_data(positions, normals, uvs, tangents, binormals, triangles):
    """One mesh record: the component stream of an unnamed TMesh with its geometry."""
    vertices = np.concatenate([positions, normals, uvs, binormals, tangents], axis=1)
    geometry = (struct.pack("<i", len(vertices)) + vertices.astype("<f4").tobytes()
                + struct.pack("<i", triangles.size) + triangles.astype("<u4").tobytes())
    props = [
        ("Locked", b"\x09"),
        ("Width", b"\x05" + EXTENDED_ONE),
        ("Height", b"\x05" + EXTENDED_ONE),
        ("Depth", b"\x05" + EXTENDED_ONE),
        ("HitTest", b"\x08"),
        ("Data.Mesh", b"\x0a" + struct.pack("<i", len(geometry)) + geometry),
        ("MaterialSource", b"\x07" + short_string(MATERIAL)),
    ]
    record = b"TPF0" + short_string("TMesh") + short_string("")
    record += b"".join(short_string(name) + value for name, value in props)
    record += b"\x00" + b"\x00"
    return struct.pack("<H", 1) + record


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: gen_duck.py <outdir>")
    out = Path(argv[1])
    out.mkdir(parents=True, exist_ok=True)

    positions, normals, uvs, tangents, binormals, triangles, (curve, rim) = build_mesh()
    data = model_data(positions, normals, uvs, tangents, binormals, triangles)
    assert len(data) == 75395, len(data)
    (out / "duckmodel.bin").write_bytes(data)

    skin = Skin(Fields(curve), rim)
    live = skin.sheet(skin.paint())
    write_png(out / "ducktexture.png", live)
    write_png(out / "duckwrecktexture.png", wreck(live))


if __name__ == "__main__":
    main(sys.argv)
