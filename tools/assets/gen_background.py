#!/usr/bin/python3
"""Generates jpgbackground.jpg: the range picture on the backdrop, a painted summer landscape.

A stream runs from the lower left into the middle distance between grassy banks; trees and
bushes stand on the left; reed maces (cattails) fill the right foreground; low hazy hills lie
on the horizon a little above mid-height under a blue sky with cumulus clouds.

The camera sees only about u 0.08-0.92, v 0.04-0.64 of the picture (narrower toward the top),
so the scene is composed to read inside that window; the rest is painted just as fully.

Painted back to front in float RGB: sky gradient, clouds (blob heaps shaped by fractal noise,
shaded by the density between each point and the sun), two ranges of hills with aerial haze,
meadow textured in perspective, the stream with sky reflection and ripples, trees built from
clustered leaf blobs lit from the upper right, grass strokes, reeds, then a light oil-paint
smoothing. Written by cjpeg as baseline JPEG, 4:4:4, a restart marker every MCU row, 72 dpi,
with Exif, XMP and an editor's resolution block after the JFIF header.

    gen_background.py <outdir>
"""
import pathlib
import sys

import numpy as np
from PIL import Image, ImageDraw
from scipy import ndimage

import assetkit as kit

W, H = 1920, 1200
HORIZON = 0.435 * H                  # where the meadow meets the foot of the hills
SUN = np.array([-0.75, 0.66])        # direction toward the light in (y, x), up and to the right
SS = 2                               # supersampling of the stroke layers

C = kit.colour


# --- helpers -------------------------------------------------------------------------------

def grid(top, left, h, w):
    y, x = np.mgrid[top:top + h, left:left + w].astype(np.float64)
    return y + 0.5, x + 0.5


def ground_depth(y):
    """Distance into the scene of the ground seen at row y (1 at the bottom edge)."""
    return (H - HORIZON) / np.maximum(y - HORIZON, 0.5)


def haze_amount(depth):
    return np.clip((depth - 3.0) / 60.0, 0.0, 1.0) ** 0.6 * 0.75


HAZE = C("#c3d3de")


def strokes_layer():
    image = Image.new("RGBA", (W * SS, H * SS), (0, 0, 0, 0))
    return image, ImageDraw.Draw(image)


def composite_layer(img, layer):
    """Downsamples a supersampled RGBA stroke layer and paints it over the picture."""
    small = layer.resize((W, H), Image.Resampling.BOX)
    data = np.asarray(small).astype(np.float64) / 255.0
    alpha = data[..., 3]
    # the layer was drawn opaque over transparent black, so its colour is premultiplied
    colour = np.where(alpha[..., None] > 0, data[..., :3] / np.maximum(alpha, 1e-6)[..., None], 0)
    kit.blend(img, colour, alpha)


def rgba8(rgb, alpha=1.0):
    r, g, b = (int(round(float(np.clip(v, 0, 1)) * 255)) for v in rgb)
    return (r, g, b, int(round(alpha * 255)))


# --- sky and clouds ------------------------------------------------------------------------

def paint_sky(img, rng):
    y, x = grid(0, 0, H, W)
    t = y / HORIZON
    sky = kit.mix(C("#2f6cc0")[None, None], C("#5d97d8")[None, None], kit.smoothstep(0.0, 0.55, t))
    sky = kit.mix(sky, C("#b9d2e8")[None, None], kit.smoothstep(0.45, 1.05, t) ** 1.3)
    # a warmer, brighter quarter toward the sun, and a faint unevenness of paint
    glow = np.exp(-(((x - 1.15 * W) / (0.9 * W)) ** 2 + ((y + 0.1 * H) / (0.7 * H)) ** 2))
    sky = kit.mix(sky, C("#dde9f2")[None, None], 0.25 * glow)
    wash = kit.fractal((H, W), 5, 4, rng)
    sky *= (0.97 + 0.06 * wash)[..., None]
    img[:] = sky


# (centre x, base y, width, height) of each cumulus; the lower ones are the farther ones.
CLOUDS = [
    (960, 150, 560, 230), (1580, 190, 480, 190), (420, 215, 420, 170), (760, 320, 320, 90),
    (1300, 338, 300, 80), (1820, 352, 260, 66), (230, 392, 260, 52), (600, 428, 220, 38),
    (1560, 438, 240, 36), (1060, 448, 170, 26),
]


def paint_cloud(img, rng, puffs, cx, base, width, height):
    """A cumulus heap: puffs drawn top first, each lit on its sun side and greyer toward the
    flat base, so the lower puffs overlap the ones behind them with bright rims."""
    far = kit.smoothstep(150, HORIZON, base)
    white = kit.mix(C("#fffefa"), C("#e4ecf4"), 0.6 * far)
    grey = kit.mix(C("#a3afc2"), C("#c3cfdc"), far)
    count = int(12 + width / 12)
    heaps = []
    for _ in range(count):
        across = rng.beta(1.8, 1.8) - 0.5
        heap = height * max(1.0 - (2.0 * across) ** 2, 0.0) ** 0.55
        r = height * rng.uniform(0.14, 0.34) * (0.5 + 0.5 * heap / height)
        by = base - rng.uniform(0.0, 1.0) * max(heap - r, 0.0) - 0.5 * r
        heaps.append((by, cx + across * width, r))
    heaps.sort()
    for by, bx, r in heaps:
        n = int(2.6 * r) + 4
        top, left = int(by - 1.3 * r), int(bx - 1.3 * r)
        y, x = grid(top, left, n, n)
        yy, xx = np.clip(y.astype(int), 0, H - 1), np.clip(x.astype(int), 0, W - 1)
        fluff = puffs[yy, xx]
        dist = np.hypot(y - by, x - bx) / r
        edge = 0.8 + 0.35 * fluff
        alpha = kit.smoothstep(edge, edge - 0.25 - 0.2 * far, dist)
        alpha *= kit.smoothstep(base + 0.02 * height, base - 0.12 * height, y)   # flat base
        facing = ((y - by) * SUN[0] + (x - bx) * SUN[1]) / r
        light = np.clip(0.5 + 0.65 * facing, 0, 1) * (0.8 + 0.35 * fluff)
        light *= 1.0 - 0.85 * kit.smoothstep(base - 0.8 * height, base, y)       # shaded base
        rgb = kit.mix(grey[None, None], white[None, None], np.clip(light, 0, 1))
        kit.blend(img, rgb, alpha * (0.97 - 0.25 * far), top, left)


def paint_clouds(img, rng):
    puffs = kit.fractal((H, W), 90, 5, rng, persistence=0.6)
    for cx, base, width, height in CLOUDS:
        paint_cloud(img, rng, puffs, cx, base, width, height)


# --- hills and meadow ----------------------------------------------------------------------

def paint_hills(img, rng):
    top = int(HORIZON - 130)
    h = int(HORIZON + 4) - top
    y, x = grid(top, 0, h, W)

    far_ridge = HORIZON - 30 - 85 * kit.fractal_1d(W, 3, 5, rng) ** 1.3
    far = kit.mix(C("#62799a")[None, None], C("#8aa0b8")[None, None], kit.fractal((h, W), 12, 4, rng))
    far = kit.mix(far, C("#aebfcf")[None, None], kit.smoothstep(HORIZON - 60, HORIZON, y))
    far = kit.mix(far, HAZE[None, None], 0.25)
    kit.blend(img, far, np.clip(y - far_ridge[None, :], 0, 1), top, 0)

    near_ridge = HORIZON - 8 - 44 * kit.fractal_1d(W, 5, 5, rng) ** 1.2
    near_ridge -= 5 * kit.fractal_1d(W, 160, 3, rng)                     # tree-tufted crest
    woods = kit.fractal((h, W), 40, 5, rng)
    near = kit.mix(C("#54704f")[None, None], C("#7f9a6a")[None, None], woods)
    slope = kit.smoothstep(0, 30, y - near_ridge[None, :])            # lit crest, darker foot
    near = kit.mix(near, C("#6a8a5c")[None, None], 0.4 * slope)
    near = kit.mix(near, HAZE[None, None], 0.3)
    kit.blend(img, near, np.clip(y - near_ridge[None, :], 0, 1), top, 0)


def paint_meadow(img, rng):
    top = int(HORIZON)
    y, x = grid(top, 0, H - top, W)
    depth = np.minimum(ground_depth(y), 200.0)
    gx = (x - W / 2) * depth / 210.0
    gy = depth * 3.2
    footprint = np.maximum(depth / 210.0, 3.2 * depth * depth / (H - HORIZON))
    patches = kit.noise_at(gy, gx, [kit.lattice(rng) for _ in range(5)], 0.55, footprint)
    tufts = kit.noise_at(gy * 6, gx * 6, [kit.lattice(rng) for _ in range(3)], 0.6, footprint * 6)
    dry = kit.noise_at(gy * 0.7 + 50, gx * 0.7, [kit.lattice(rng) for _ in range(3)], 0.5,
                       footprint * 0.7)

    near = kit.smoothstep(0.0, 1.0, 1.0 / depth ** 0.5)
    dark = kit.mix(C("#5f8a3c")[None, None], C("#3a6a22")[None, None], near)
    light = kit.mix(C("#a4b860")[None, None], C("#79a83c")[None, None], near)
    ground = kit.mix(dark, light, kit.smoothstep(0.3, 0.7, patches))
    ground = kit.mix(ground, C("#b5ad5c")[None, None], 0.45 * kit.smoothstep(0.58, 0.8, dry))
    ground *= (0.86 + 0.28 * tufts)[..., None]
    ground = kit.mix(ground, HAZE[None, None], haze_amount(depth))
    alpha = np.clip(y - HORIZON + 0.5, 0, 1)
    kit.blend(img, ground, alpha, top, 0)


# --- the stream ----------------------------------------------------------------------------

# (y, x) along the middle of the stream, from the bottom edge into the distance.
STREAM = np.array([(1230, 170), (1100, 330), (985, 520), (880, 500), (790, 590), (700, 640),
                   (630, 700), (580, 800), (548, 880), (532, 935), (526, 960)], dtype=float)


def stream_banks():
    """Rows from the stream's far end to the bottom edge, with the x of its left and right
    banks on each row. The banks wander a little on their own (fixed seed)."""
    rows = np.arange(int(STREAM[-1, 0]), H) + 0.5
    ys, xs = STREAM[::-1, 0], STREAM[::-1, 1]
    t = np.concatenate([[0], np.cumsum(np.hypot(np.diff(ys), np.diff(xs)))])
    fine = np.linspace(0, t[-1], 4000)
    cy = ndimage.gaussian_filter1d(np.interp(fine, t, ys), 90, mode="nearest")
    cx = ndimage.gaussian_filter1d(np.interp(fine, t, xs), 90, mode="nearest")
    order = np.argsort(cy)
    centre = np.interp(rows, cy[order], cx[order])
    half = 3.0 + 190.0 * (1.0 / ground_depth(rows)) ** 0.8
    rng = np.random.default_rng(77)
    wander = [kit.fractal_1d(len(rows), 12, 3, rng) + 0.35 * kit.fractal_1d(len(rows), 90, 3, rng)
              for _ in range(2)]
    left = centre - half * (0.8 + 0.35 * wander[0])
    right = centre + half * (0.8 + 0.35 * wander[1])
    return rows, left, right


def on_water(y, x, banks, margin=0.0):
    rows, left, right = banks
    row = min(int(y - rows[0]), len(rows) - 1)         # blades rooted below the edge too
    if row < 0:
        return False
    inset = margin * (right[row] - left[row]) / 2
    return left[row] + inset < x < right[row] - inset


def paint_stream(img, rng, banks):
    rows, left, right = banks
    top = int(rows[0])
    y, x = grid(top, 0, H - top, W)
    depth = ground_depth(y)
    scale = 1.0 / depth                                     # 0 at the horizon, 1 at the bottom
    l, r = left[:, None], right[:, None]
    inside = np.minimum(x - l, r - x)                       # px from the nearer bank
    water = np.clip(inside + 0.5, 0, 1)

    # muddy, darker bank line just outside the water, under the overhanging grass
    bank_width = 2 + 18 * scale
    bank = kit.smoothstep(-bank_width * 1.8, 0.0, inside) * (1 - water)
    earth = kit.mix(C("#6a5c3a")[None, None], C("#40392a")[None, None], scale)
    earth = kit.mix(earth, HAZE[None, None], haze_amount(np.minimum(depth, 200)))
    kit.blend(img, earth, 0.8 * bank, top, 0)

    d = np.minimum(depth, 150)
    gy = d * 3.0
    gx = (x - (l + r) / 2) * d / 210.0
    ripples = kit.noise_at(gy * 14, gx * 1.3, [kit.lattice(rng) for _ in range(3)], 0.5)
    sheen = kit.noise_at(gy * 2, gx * 2, [kit.lattice(rng) for _ in range(3)], 0.5)
    rgb = kit.mix(C("#b3c9da")[None, None], C("#36586e")[None, None], kit.smoothstep(0.0, 0.6, scale))
    # the trees and bank on the left darken the water along that side
    across = (x - l) / np.maximum(r - l, 1)
    shade_side = kit.smoothstep(0.65, 0.0, across) * kit.smoothstep(0.03, 0.25, scale)
    rgb = kit.mix(rgb, C("#263d2a")[None, None], 0.65 * shade_side)
    rgb *= (0.88 + 0.24 * sheen)[..., None]
    glint = kit.smoothstep(0.6, 0.8, ripples) * (0.35 + 0.65 * scale)
    rgb = kit.mix(rgb, C("#eef4f8")[None, None], 0.5 * glint)
    # a thin shadow of the bank on the water's edge
    rgb *= (1.0 - 0.4 * kit.smoothstep(3 + 12 * scale, 0, inside))[..., None]
    kit.blend(img, rgb, water, top, 0)
    return np.pad(water, ((top, 0), (0, 0)))


# --- trees and bushes ----------------------------------------------------------------------

def paint_capsule(img, p0, p1, w0, w1, dark, light):
    """A tapered limb from p0 to p1 (y, x), lit from the sun's side."""
    pad = int(max(w0, w1)) + 2
    top = int(min(p0[0], p1[0])) - pad
    left = int(min(p0[1], p1[1])) - pad
    h = int(abs(p1[0] - p0[0])) + 2 * pad
    w = int(abs(p1[1] - p0[1])) + 2 * pad
    y, x = grid(top, left, h, w)
    d = np.array(p1, float) - np.array(p0, float)
    t = np.clip(((y - p0[0]) * d[0] + (x - p0[1]) * d[1]) / (d @ d), 0, 1)
    ny, nx = y - (p0[0] + t * d[0]), x - (p0[1] + t * d[1])
    dist = np.hypot(ny, nx)
    radius = (w0 + (w1 - w0) * t) / 2
    alpha = np.clip(radius - dist + 0.5, 0, 1)
    side = np.clip((nx * 0.9 - ny * 0.1) / np.maximum(radius, 1), -1, 1)
    rgb = kit.mix(dark[None, None], light[None, None], 0.5 + 0.5 * side)
    kit.blend(img, rgb, alpha, top, left)


def paint_trunk(img, rng, base, crown, width, haze):
    dark = kit.mix(C("#2d241b"), HAZE, haze)
    light = kit.mix(C("#6e5c48"), HAZE, haze)
    by, bx = base
    cy, cx = crown
    mid = (by + (cy - by) * 0.55, bx + (cx - bx) * 0.55 + rng.uniform(-0.1, 0.1) * width * 4)
    paint_capsule(img, (by, bx), mid, width, width * 0.75, dark, light)
    paint_capsule(img, mid, (cy, cx), width * 0.75, width * 0.45, dark, light)
    for _ in range(3):
        end = (cy + rng.uniform(-0.9, 0.1) * width * 6, cx + rng.uniform(-1, 1) * width * 6)
        paint_capsule(img, mid, end, width * 0.4, width * 0.15, dark, light)


def paint_crown(img, rng, leaves, centre, radii, palette, haze):
    """A crown of clustered leaf blobs: a shadowed mass, lit masses shifted toward the sun,
    then small highlights on the sun's side."""
    cy, cx = centre
    ry, rx = radii
    passes = [  # (palette row, share of the ellipse, shift toward the sun, blob size, count)
        (0, 1.00, 0.00, 0.30, 1.0),
        (1, 0.85, 0.12, 0.24, 1.0),
        (2, 0.60, 0.30, 0.11, 1.6),
    ]
    base_count = int(np.clip(10 + rx * ry / 700, 10, 110))
    for row, share, shift, size, share_count in passes:
        dark = kit.mix(palette[row][0], HAZE, haze)
        light = kit.mix(palette[row][1], HAZE, haze)
        for _ in range(int(base_count * share_count)):
            angle = rng.uniform(0, 2 * np.pi)
            reach = np.sqrt(rng.uniform(0, 1)) * share
            by = cy + ry * (reach * np.sin(angle) + shift * SUN[0])
            bx = cx + rx * (reach * np.cos(angle) + shift * SUN[1])
            r = max(rx, ry) * size * rng.uniform(0.7, 1.3)
            top, left = int(by - 1.5 * r), int(bx - 1.5 * r)
            n = int(3 * r) + 2
            top_c, left_c = max(top, 0), max(left, 0)
            if top_c >= H or left_c >= W or top + n <= 0 or left + n <= 0:
                continue
            y, x = grid(top, left, n, n)
            yy = np.clip(y.astype(int), 0, H - 1)
            xx = np.clip(x.astype(int), 0, W - 1)
            leaf = leaves[yy, xx]
            dist = np.hypot(y - by, x - bx)
            edge = r * (0.7 + 0.5 * leaf)
            alpha = np.clip((edge - dist) / 1.2, 0, 1)
            facing = ((y - by) * SUN[0] + (x - bx) * SUN[1]) / r
            tone = np.clip(0.5 + 0.5 * facing, 0, 1) * (0.7 + 0.6 * leaf)
            rgb = kit.mix(dark[None, None], light[None, None], np.clip(tone, 0, 1))
            kit.blend(img, rgb, alpha, top, left)


GREEN = [(C("#1c3116"), C("#35531f")), (C("#2f5220"), C("#56842e")), (C("#55832e"), C("#8fb04e"))]
DEEP = [(C("#172a18"), C("#2c4a26")), (C("#274a26"), C("#4a7a34")), (C("#4f7f34"), C("#8fb45a"))]
# (trunk base (y, x), crown centre (y, x), crown radii (y, x), trunk width, palette)
TREES = [
    ((700, 60), (250, 130), (300, 250), 44, DEEP),
    ((650, 330), (300, 360), (230, 200), 34, GREEN),
    ((600, 560), (400, 560), (130, 115), 20, DEEP),
    ((575, 720), (455, 715), (80, 70), 12, GREEN),
]
BUSHES = [  # (centre (y, x), radii (y, x), palette)
    ((640, 250), (70, 130), GREEN), ((605, 470), (50, 95), DEEP), ((578, 640), (34, 70), GREEN),
    ((560, 780), (22, 46), DEEP), ((735, 90), (95, 160), DEEP), ((690, 400), (48, 90), GREEN),
]
DISTANT = [  # small trees and hedges along the horizon
    ((512, 860), (18, 28)), ((514, 905), (12, 20)), ((510, 1120), (22, 30)),
    ((513, 1180), (14, 40)), ((508, 1320), (26, 34)), ((512, 1390), (16, 26)),
    ((506, 1590), (30, 40)), ((511, 1660), (18, 48)), ((509, 1800), (24, 30)),
    ((515, 1000), (10, 60)), ((515, 1500), (9, 70)),
]


def paint_woods(img, rng):
    leaves = kit.fractal((H, W), 160, 3, rng, persistence=0.6)
    for centre, radii in DISTANT:
        haze = haze_amount(ground_depth(centre[0] + radii[0] * 0.5)) * 0.8
        paint_crown(img, rng, leaves, centre, radii, DEEP, haze)
    for base, crown, radii, width, palette in TREES:
        haze = 0.5 * haze_amount(ground_depth(base[0]))
        paint_trunk(img, rng, base, crown, width, haze)
        paint_crown(img, rng, leaves, crown, radii, palette, haze)
    for centre, radii, palette in BUSHES:
        haze = 0.5 * haze_amount(ground_depth(centre[0] + radii[0]))
        paint_crown(img, rng, leaves, centre, radii, palette, haze)


# --- grass and reeds -----------------------------------------------------------------------

def blade(draw, base, height, width, lean, bend, rgb, alpha=1.0):
    """A tapered, curving leaf from `base` (y, x) upward, drawn in two tones (lit and shaded
    halves) onto a supersampled layer."""
    steps = 10
    t = np.linspace(0, 1, steps)
    ys = base[0] - height * t
    xs = base[1] + lean * height * t + bend * height * t * t
    half = width / 2 * (1 - t) ** 0.8
    # normal of the centre line, for the two edges
    dy, dx = np.gradient(ys), np.gradient(xs)
    norm = np.hypot(dy, dx)
    ny, nx = -dx / norm, dy / norm
    left = [(SS * (xs[i] + nx[i] * half[i]), SS * (ys[i] + ny[i] * half[i])) for i in range(steps)]
    right = [(SS * (xs[i] - nx[i] * half[i]), SS * (ys[i] - ny[i] * half[i])) for i in range(steps)]
    centre = [(SS * xs[i], SS * ys[i]) for i in range(steps)]
    draw.polygon(left + centre[::-1], fill=rgba8(rgb * 0.82, alpha))
    draw.polygon(centre + right[::-1], fill=rgba8(np.minimum(rgb * 1.12, 1), alpha))


def paint_grass(img, rng, banks, meadow, water):
    """Grass blades over the ground, coloured from what lies under them; where that is water
    the meadow beneath is used instead, so blades leaning over the edge stay green."""
    layer, draw = strokes_layer()
    sample = kit.mix(img, meadow, water)
    count = 70000
    ys = HORIZON + 4 + (H + 30 - HORIZON - 4) * rng.random(count) ** 0.7
    xs = rng.uniform(-20, W + 20, count)
    order = np.argsort(ys)
    for i in order:
        y, x = ys[i], xs[i]
        scale = 1.0 / ground_depth(y)
        if on_water(y, x, banks, margin=0.12):      # grass leans over the edge, no further
            continue
        base = sample[int(min(y, H - 1)), int(np.clip(x, 0, W - 1))]
        tone = base * rng.uniform(0.75, 1.3) + rng.uniform(-0.03, 0.05, 3)
        height = scale * rng.uniform(25, 75) + 2
        width = scale * rng.uniform(3, 7) + 0.8
        blade(draw, (y, x), height, width, rng.uniform(-0.25, 0.25), rng.uniform(-0.3, 0.3),
              np.clip(tone, 0, 1), alpha=0.9)
    # sparse flowers in the near meadow
    for _ in range(420):
        y = HORIZON + 60 + (H - HORIZON - 60) * rng.random() ** 0.6
        x = rng.uniform(0, W)
        if on_water(y, x, banks, margin=-0.3):
            continue
        scale = 1.0 / ground_depth(y)
        r = SS * (0.8 + 3.0 * scale)
        petals = [C("#eeeadc"), C("#e8cf52"), C("#b9a0cf")][rng.integers(0, 3)]
        draw.ellipse([SS * x - r, SS * y - r, SS * x + r, SS * y + r], fill=rgba8(petals, 0.8))
    composite_layer(img, layer)


def cattail(draw, rng, base, scale):
    """One reed mace: a stalk, a brown velvet head with its spike, and two or three leaves."""
    by, bx = base
    height = scale * rng.uniform(480, 720)
    lean = rng.uniform(-0.06, 0.1)
    stalk_top = (by - height, bx + lean * height)
    head_len = scale * rng.uniform(85, 140)
    head_w = scale * rng.uniform(17, 26)
    green = C("#6b8a3c") * rng.uniform(0.85, 1.1)
    for _ in range(rng.integers(2, 4)):
        blade(draw, (by, bx + rng.uniform(-4, 4) * scale), height * rng.uniform(0.55, 0.95),
              scale * rng.uniform(9, 15), rng.uniform(-0.3, 0.3), rng.uniform(-0.35, 0.35),
              C("#5f8a37") * rng.uniform(0.8, 1.2))
    # stalk
    draw.line([SS * bx, SS * by, SS * stalk_top[1], SS * stalk_top[0]],
              fill=rgba8(green), width=max(1, int(SS * scale * 5)))
    # head: a rounded cylinder in three strokes (shadow, body, lit side)
    h0 = (stalk_top[0] + scale * 40, stalk_top[1] - lean * scale * 40)
    h1 = (h0[0] + head_len, h0[1] - lean * head_len)
    for colour, width, shift in ((C("#3e2414"), 1.0, 0.0), (C("#6b4226"), 0.72, 0.1),
                                 (C("#9a6a42"), 0.28, 0.26)):
        w = head_w * width
        off = shift * head_w
        ends = [(SS * (h0[1] + off), SS * (h0[0] + w * 0.3)), (SS * (h1[1] + off), SS * (h1[0] - w * 0.3))]
        draw.line([ends[0], ends[1]], fill=rgba8(colour), width=max(1, int(SS * w)))
        for ex, ey in ends:
            rr = SS * w / 2
            draw.ellipse([ex - rr, ey - rr, ex + rr, ey + rr], fill=rgba8(colour))
    # the thin spike above the head
    draw.line([SS * h0[1], SS * h0[0], SS * stalk_top[1], SS * stalk_top[0]],
              fill=rgba8(C("#8d7550")), width=max(1, int(SS * scale * 3)))


def paint_reeds(img, rng):
    layer, draw = strokes_layer()
    plants = []
    for _ in range(60):          # maces, denser toward the right and the front
        y = HORIZON + 60 + (H + 60 - HORIZON - 60) * rng.random() ** 0.8
        x = W * (0.56 + 0.46 * rng.random() ** 0.7)
        plants.append((y, x, "mace"))
    for _ in range(900):         # reed leaves among them
        y = HORIZON + 40 + (H + 60 - HORIZON - 40) * rng.random() ** 0.8
        x = W * (0.53 + 0.5 * rng.random() ** 0.8)
        plants.append((y, x, "leaf"))
    plants.sort()
    for y, x, kind in plants:
        scale = 1.0 / ground_depth(y)
        if kind == "mace":
            cattail(draw, rng, (y, x), scale)
        else:
            colour = kit.mix(C("#4f7a2e"), C("#a4ad5a"), rng.random() ** 2) * rng.uniform(0.8, 1.15)
            haze = haze_amount(ground_depth(y))
            blade(draw, (y, x), scale * rng.uniform(250, 560), scale * rng.uniform(8, 16),
                  rng.uniform(-0.35, 0.3), rng.uniform(-0.4, 0.4), kit.mix(colour, HAZE, haze))
    composite_layer(img, layer)


# --- finish --------------------------------------------------------------------------------

def oil_paint(img, radius=2):
    """Kuwahara filter: each pixel takes the mean of the calmest of its four neighbouring
    squares, which flattens fine noise into brush-like patches and keeps edges."""
    size = radius + 1
    means, variances = [], []
    # windows of size x size whose corners touch the pixel, one toward each diagonal
    for dy, dx in ((0, 0), (0, radius), (radius, 0), (radius, radius)):
        m = np.stack([ndimage.uniform_filter(img[..., c], size, mode="nearest") for c in range(3)], -1)
        sq = np.stack([ndimage.uniform_filter(img[..., c] ** 2, size, mode="nearest")
                       for c in range(3)], -1)
        shift = (dy - radius // 2, dx - radius // 2, 0)
        m = ndimage.shift(m, shift, order=0, mode="nearest")
        sq = ndimage.shift(sq, shift, order=0, mode="nearest")
        means.append(m)
        variances.append((sq - m * m).sum(axis=-1))
    pick = np.argmin(np.stack(variances), axis=0)
    return np.take_along_axis(np.stack(means), pick[None, ..., None], axis=0)[0]


def make_background():
    rng = np.random.default_rng(1207)
    img = np.zeros((H, W, 3))
    paint_sky(img, rng)
    paint_clouds(img, rng)
    paint_hills(img, rng)
    paint_meadow(img, rng)
    banks = stream_banks()
    meadow = img.copy()
    water = paint_stream(img, rng, banks)
    paint_woods(img, rng)
    paint_grass(img, rng, banks, meadow, water)
    paint_reeds(img, rng)
    img = oil_paint(img)
    return kit.to_bytes(img)


def main():
    out = pathlib.Path(sys.argv[1])
    segments = [
        kit.exif_segment("Brakenfold asset generator", 72),
        kit.xmp_segment("Brakenfold asset generator",
                        "Summer landscape: stream, trees, reed maces, hills, cumulus sky"),
        kit.editor_segment(72),
    ]
    kit.write_jpeg(make_background(), out / "jpgbackground.jpg", quality=90, sample="1x1",
                   restart="1", dpi=72, segments=segments)


if __name__ == "__main__":
    main()
