"""Shared pieces of the asset generators: seeded noise, soft shapes and file writers.

Everything here is deterministic: the same seed gives the same bytes with the same tool versions.
No writer stores a date.
"""
import pathlib
import struct
import subprocess
import tempfile

import numpy as np
from scipy import ndimage
from PIL import Image


# --- noise ---------------------------------------------------------------------------------

def value_noise(shape, cells, rng):
    """Smooth noise in 0..1: a random lattice of about `cells` cells across, cubic-interpolated."""
    h, w = shape
    cy = max(2, int(round(cells * h / w)))
    cx = max(2, int(cells))
    lattice = rng.random((cy + 4, cx + 4))
    ys = np.linspace(1.5, cy + 1.5, h)
    xs = np.linspace(1.5, cx + 1.5, w)
    gy, gx = np.meshgrid(ys, xs, indexing="ij")
    return ndimage.map_coordinates(lattice, [gy, gx], order=3, mode="nearest")


def fractal(shape, cells, octaves, rng, persistence=0.5, lacunarity=2.0):
    """Fractal (1/f-like) noise, normalised to 0..1."""
    total = np.zeros(shape, dtype=np.float64)
    amplitude, weight = 1.0, 0.0
    for _ in range(octaves):
        total += amplitude * value_noise(shape, cells, rng)
        weight += amplitude
        amplitude *= persistence
        cells *= lacunarity
    total /= weight
    lo, hi = total.min(), total.max()
    return (total - lo) / (hi - lo)


def fractal_1d(length, cells, octaves, rng, persistence=0.5):
    """A 1-D fractal curve in 0..1 (ridge lines, ragged edges)."""
    return fractal((2, length), cells, octaves, rng, persistence)[0]


def smoothstep(edge0, edge1, x):
    t = np.clip((x - edge0) / (edge1 - edge0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def mix(a, b, t):
    """Blend colour layers: t is broadcast over the colour axis."""
    t = np.asarray(t)
    if t.ndim == 2:
        t = t[..., None]
    return a * (1.0 - t) + b * t


def colour(hex_or_rgb):
    if isinstance(hex_or_rgb, str):
        v = int(hex_or_rgb.lstrip("#"), 16)
        return np.array([(v >> 16) & 255, (v >> 8) & 255, v & 255], dtype=np.float64) / 255.0
    return np.asarray(hex_or_rgb, dtype=np.float64)


def to_bytes(rgb):
    return (np.clip(rgb, 0.0, 1.0) * 255.0 + 0.5).astype(np.uint8)


# --- PNG -----------------------------------------------------------------------------------

def save_png(pixels, path):
    """RGB or RGBA uint8 array to a non-interlaced 8-bit PNG with no text or time chunks."""
    mode = {3: "RGB", 4: "RGBA"}[pixels.shape[2]]
    Image.fromarray(pixels, mode).save(path, format="PNG", compress_level=9)


# --- JPEG ----------------------------------------------------------------------------------

def write_jpeg(pixels, path, quality, sample, restart=None, dpi=72, segments=(), optimize=True):
    """Encodes with cjpeg (baseline), sets the JFIF density to `dpi` dots per inch and puts the
    given ready-made marker segments right after the JFIF header."""
    with tempfile.TemporaryDirectory() as tmp:
        ppm = pathlib.Path(tmp) / "in.ppm"
        Image.fromarray(pixels, "RGB").save(ppm)
        args = ["cjpeg", "-quality", str(quality), "-sample", sample, "-baseline"]
        if optimize:
            args.append("-optimize")
        if restart is not None:
            args += ["-restart", str(restart)]
        data = subprocess.run(args + [str(ppm)], check=True, capture_output=True).stdout
    data = set_jfif_density(data, dpi)
    app0_end = 4 + struct.unpack(">H", data[4:6])[0]
    data = data[:app0_end] + b"".join(segments) + data[app0_end:]
    pathlib.Path(path).write_bytes(data)


def set_jfif_density(data, dpi):
    if data[:4] != b"\xff\xd8\xff\xe0" or data[6:11] != b"JFIF\0":
        raise ValueError("cjpeg output does not open with a JFIF header")
    head = bytearray(data)
    head[13] = 1                      # units: dots per inch
    struct.pack_into(">HH", head, 14, dpi, dpi)
    return bytes(head)


def marker_segment(marker, payload):
    if len(payload) + 2 > 0xFFFF:
        raise ValueError("marker segment too long")
    return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload


def exif_segment(software, dpi):
    """APP1 Exif block: one big-endian TIFF IFD with the resolution and the software name."""
    name = software.encode("ascii") + b"\0"
    entries = 4
    ifd_size = 2 + entries * 12 + 4
    data_at = 8 + ifd_size                       # offsets count from the TIFF header
    x_res_at, y_res_at, name_at = data_at, data_at + 8, data_at + 16
    ifd = struct.pack(">H", entries)
    ifd += struct.pack(">HHII", 0x011A, 5, 1, x_res_at)       # XResolution, RATIONAL
    ifd += struct.pack(">HHII", 0x011B, 5, 1, y_res_at)       # YResolution, RATIONAL
    ifd += struct.pack(">HHHH", 0x0128, 3, 1, 2) + b"\0\0"    # ResolutionUnit = inch
    ifd += struct.pack(">HHII", 0x0131, 2, len(name), name_at)  # Software, ASCII
    ifd += struct.pack(">I", 0)                               # no next IFD
    tiff = b"MM\0\x2a" + struct.pack(">I", 8) + ifd
    tiff += struct.pack(">II", dpi, 1) + struct.pack(">II", dpi, 1) + name
    return marker_segment(0xE1, b"Exif\0\0" + tiff)


def xmp_segment(tool, description):
    packet = (
        '<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
        '<x:xmpmeta xmlns:x="adobe:ns:meta/">\n'
        ' <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
        '  <rdf:Description rdf:about=""\n'
        '    xmlns:xmp="http://ns.adobe.com/xap/1.0/"\n'
        '    xmlns:dc="http://purl.org/dc/elements/1.1/"\n'
        f'   xmp:CreatorTool="{tool}">\n'
        '   <dc:description><rdf:Alt>'
        f'<rdf:li xml:lang="x-default">{description}</rdf:li>'
        '</rdf:Alt></dc:description>\n'
        '  </rdf:Description>\n'
        ' </rdf:RDF>\n'
        '</x:xmpmeta>\n'
        '<?xpacket end="w"?>'
    )
    return marker_segment(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + packet.encode("utf-8"))


def editor_segment(dpi):
    """APP13 image-resource block holding the print resolution (resource 0x03ED)."""
    fixed = dpi << 16                                  # 16.16 fixed point
    info = struct.pack(">IHHIHH", fixed, 1, 1, fixed, 1, 1)
    block = b"8BIM" + struct.pack(">H", 0x03ED) + b"\0\0" + struct.pack(">I", len(info)) + info
    return marker_segment(0xED, b"Photoshop 3.0\0" + block)


def lattice(rng, size=256):
    """A random lattice for `noise_at`: value noise that tiles every `size` cells."""
    return rng.random((size, size))


def noise_at(y, x, lattices, persistence=0.5, footprint=None):
    """Fractal value noise in about 0..1 at arbitrary (y, x) in lattice cells, one lattice per
    octave, each octave at twice the frequency of the one before. `footprint` (cells per pixel,
    same shape as y) fades out octaves finer than a pixel, so distant ground does not sparkle."""
    total = np.zeros(np.shape(y))
    weight = 0.0
    amplitude, frequency = 1.0, 1.0
    for grid in lattices:
        value = ndimage.map_coordinates(grid, [np.asarray(y) * frequency, np.asarray(x) * frequency],
                                        order=3, mode="grid-wrap")
        if footprint is not None:
            keep = np.clip(1.5 - footprint * frequency, 0.0, 1.0)
            value = 0.5 + (value - 0.5) * keep
        total += amplitude * value
        weight += amplitude
        amplitude *= persistence
        frequency *= 2.0
    return total / weight


def blend(canvas, rgb, alpha, top=0, left=0):
    """Paints `rgb` (an image or one colour) over the canvas with `alpha`, in place; the
    layer's top-left corner sits at (top, left) and it is clipped to the canvas."""
    h, w = alpha.shape
    y0, x0 = max(top, 0), max(left, 0)
    y1, x1 = min(top + h, canvas.shape[0]), min(left + w, canvas.shape[1])
    if y0 >= y1 or x0 >= x1:
        return
    a = alpha[y0 - top:y1 - top, x0 - left:x1 - left, None]
    src = np.asarray(rgb)
    if src.ndim == 3:
        src = src[y0 - top:y1 - top, x0 - left:x1 - left]
    region = canvas[y0:y1, x0:x1]
    region *= 1.0 - a
    region += src * a
