#!/usr/bin/python3
"""Generates mainicon.ico: the program icon, a generic round badge (disc, rim, star).

Five 32-bit images: 256 x 256 stored as PNG, and 48, 32, 24 and 16 stored as bitmaps
(BITMAPINFOHEADER with doubled height, BGRA rows bottom-up, then the 1-bit AND mask).
Each size is drawn from signed distances at 8x and box-filtered down, so small sizes stay crisp.

    gen_icon.py <outdir>
"""
import io
import pathlib
import struct
import sys

import numpy as np
from PIL import Image

import assetkit as kit

SIZES = (256, 48, 32, 24, 16)
OVERSAMPLE = 8


def star_distance(x, y, radius, inner):
    """Distance from the centre beyond the outline of a five-pointed star, point up
    (negative inside). Tips lie at `radius`, the notches between them at `radius * inner`."""
    sector = 2 * np.pi / 5
    from_tip = np.abs((np.arctan2(x, -y) % sector) - sector / 2)
    phi = sector / 2 - from_tip                          # 0 on a tip's axis, sector/2 at a notch
    # where the ray at phi meets the straight edge from the tip (0, R) to the notch
    ex = radius * inner * np.sin(sector / 2)
    ey = radius * inner * np.cos(sector / 2) - radius
    outline = (-radius * ex) / (np.sin(phi) * ey - np.cos(phi) * ex)
    return np.hypot(x, y) - outline


def badge(size):
    n = size * OVERSAMPLE
    c = (np.arange(n) + 0.5) / n * 2.0 - 1.0           # -1..1 across the icon
    x, y = np.meshgrid(c, c)
    r = np.hypot(x, y)
    px = 2.0 / n                                        # one oversampled pixel in these units

    outer, rim_in = 0.94, 0.80
    body = (r <= outer).astype(np.float64)
    rim = (r > rim_in) & (r <= outer)

    # face: deep blue, lighter toward the upper left
    light = np.clip(0.55 - 0.45 * (x + y) / 1.4, 0, 1)
    face = kit.mix(kit.colour("#123a6e")[None, None], kit.colour("#2f7fc4")[None, None], light)
    # rim: brushed gold, bright on the upper left, dark on the lower right
    sheen = np.clip(0.5 - 0.5 * (x + y) / np.maximum(r, 1e-6) / 1.4142, 0, 1)
    rim_rgb = kit.mix(kit.colour("#8a5a12")[None, None], kit.colour("#ffe08a")[None, None], sheen)
    rgb = np.where(rim[..., None], rim_rgb, face)
    # thin dark line where the rim meets the face, for the small sizes
    groove = np.abs(r - rim_in) < max(0.018, 0.6 * px * OVERSAMPLE)
    rgb = np.where(groove[..., None], kit.colour("#0b1f3a")[None, None], rgb)

    # emblem: a white star with a soft gold shade on its lower half
    star = star_distance(x, y + 0.02, 0.58, 0.45) <= 0
    star_rgb = kit.mix(kit.colour("#ffffff")[None, None], kit.colour("#f2cf6a")[None, None],
                       np.clip((y + 0.3) / 1.0, 0, 1))
    rgb = np.where(star[..., None], star_rgb, rgb)

    # gloss across the top half of the face
    gloss = ((np.hypot(x + 0.1, (y + 0.55) * 1.5) < 0.62) & (r < rim_in - 0.03)).astype(np.float64)
    rgb = rgb + 0.16 * gloss[..., None] * (1.0 - rgb)

    rgba = np.dstack([rgb * body[..., None], body])     # premultiplied for filtering
    small = rgba.reshape(size, OVERSAMPLE, size, OVERSAMPLE, 4).mean(axis=(1, 3))
    alpha = small[..., 3]
    colour = np.where(alpha[..., None] > 0, small[..., :3] / np.maximum(alpha, 1e-9)[..., None], 0)
    out = np.dstack([kit.to_bytes(colour), kit.to_bytes(alpha)])
    out[out[..., 3] == 0] = 0
    return out


def png_image(pixels):
    buffer = io.BytesIO()
    Image.fromarray(pixels, "RGBA").save(buffer, format="PNG", compress_level=9)
    return buffer.getvalue()


def dib_image(pixels):
    h, w = pixels.shape[:2]
    bgra = pixels[::-1, :, [2, 1, 0, 3]]                  # bottom-up rows, BGRA order
    mask_stride = ((w + 31) // 32) * 4
    mask = np.zeros((h, mask_stride), dtype=np.uint8)
    bits = np.packbits(pixels[::-1, :, 3] == 0, axis=1)  # 1 = transparent
    mask[:, :bits.shape[1]] = bits
    xor, and_mask = bgra.tobytes(), mask.tobytes()
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, len(xor) + len(and_mask),
                         0, 0, 0, 0)
    return header + xor + and_mask


def icon_file(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, payloads = b"", b""
    for size, data in images:
        side = 0 if size == 256 else size                 # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        payloads += data
        offset += len(data)
    return directory + entries + payloads


def main():
    out = pathlib.Path(sys.argv[1])
    images = []
    for size in SIZES:
        pixels = badge(size)
        images.append((size, png_image(pixels) if size == 256 else dib_image(pixels)))
    (out / "mainicon.ico").write_bytes(icon_file(images))


if __name__ == "__main__":
    main()
