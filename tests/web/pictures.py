"""Pictures for the browser tests: PNG reading (8-bit RGB or RGBA, as chromium and the reference
files write them) and the range's pixel probes, the same checks as tests/game/RangeProbes.h makes
on the Linux and Windows back ends."""

import struct
import zlib


class Picture:
    """RGBA rows from the top."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, bytes(pixels)

    def at(self, x, y):
        i = (y * self.width + x) * 4
        return self.pixels[i], self.pixels[i + 1], self.pixels[i + 2]

    def mean(self, x, y, r):
        s = [0, 0, 0]
        n = 0
        for yy in range(y - r, y + r + 1):
            for xx in range(x - r, x + r + 1):
                c = self.at(xx, yy)
                s[0] += c[0]
                s[1] += c[1]
                s[2] += c[2]
                n += 1
        return s[0] // n, s[1] // n, s[2] // n

    def crop(self, width, height, left=0, top=0):
        rows = [self.pixels[((top + y) * self.width + left) * 4:((top + y) * self.width + left + width) * 4]
                for y in range(height)]
        return Picture(width, height, b"".join(rows))


def read_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError("only 8-bit RGB or RGBA pictures without interlacing are read")
    channels = 4 if colour == 6 else 3
    stride = width * channels
    raw = zlib.decompress(idat)
    out = bytearray(height * stride)
    previous = bytearray(stride)
    pos = 0
    for y in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out[y * stride:(y + 1) * stride] = line
        previous = line
    if channels == 3:
        rgba = bytearray(width * height * 4)
        rgba[0::4], rgba[1::4], rgba[2::4] = out[0::3], out[1::3], out[2::3]
        rgba[3::4] = b"\xff" * (width * height)
        out = rgba
    return Picture(width, height, out)


def difference(a, b, x0, y0, x1, y1):
    """Mean absolute channel difference of two pictures over a box."""
    total = 0
    for y in range(y0, y1):
        ra = a.pixels[(y * a.width + x0) * 4:(y * a.width + x1) * 4]
        rb = b.pixels[(y * b.width + x0) * 4:(y * b.width + x1) * 4]
        total += sum(abs(ra[i] - rb[i]) for i in range(len(ra)) if i % 4 != 3)
    return total / ((x1 - x0) * (y1 - y0) * 3)


def whole_picture_difference(picture, reference):
    """Per pixel the largest channel difference: (mean, 95th percentile)."""
    p, r = picture.pixels, reference.pixels
    deltas = [max(abs(p[i] - r[i]), abs(p[i + 1] - r[i + 1]), abs(p[i + 2] - r[i + 2]))
              for i in range(0, len(p), 4)]
    mean = sum(deltas) / len(deltas)
    deltas.sort()
    return mean, deltas[len(deltas) * 95 // 100]


# ---- the range's probes (640 x 480), as RangeProbes.h ----

def range_probes(p):
    """The backdrop and the barrels before a duck: (description, passed) pairs."""
    sky = p.mean(460, 120, 3)
    meadow = p.mean(330, 400, 3)
    grey = 0
    for x in range(560, 640):
        c = p.at(x, 470)
        if max(c) - min(c) < 24:
            grey += 1
    left = p.mean(30, 470, 3)
    return [
        ("sky at the top %s" % (sky,), sky[2] > sky[0] + 30),
        ("meadow below the horizon %s" % (meadow,), meadow[1] > meadow[2] + 30),
        ("the barrels come in grey from the lower right (%d grey of 80)" % grey, grey > 20),
        ("the lower left stays meadow %s" % (left,), left[1] > left[2] + 30),
    ]


def duck_probes(backdrop, duck):
    """The duck at its place, head to the right."""
    near = difference(backdrop, duck, 290, 150, 335, 178)
    far = difference(backdrop, duck, 20, 300, 120, 400)
    green_right = green_left = 0
    for y in range(120, 179):
        for x in range(250, 380):
            c, b = duck.at(x, y), backdrop.at(x, y)
            if c[1] > c[0] + 40 and c[1] > c[2] + 20 and abs(c[1] - b[1]) + abs(c[2] - b[2]) > 60:
                if x > 312:
                    green_right += 1
                else:
                    green_left += 1
    yellow_right = yellow_left = dark_tail = 0
    for y in range(130, 185):
        for x in range(250, 380):
            c = duck.at(x, y)
            if c[0] > 80 and c[0] > c[1] and c[1] * 10 > c[0] * 6 and c[2] < 40:
                if x > 330:
                    yellow_right += 1
                else:
                    yellow_left += 1
            if x < 290 and sum(c) < 150:
                dark_tail += 1
    return [
        ("the duck's body changes the spot above (312, 179) (difference %.1f)" % near, near > 25),
        ("nothing changes far from it (difference %.2f)" % far, far < 1),
        ("the green head is right of the body (%d right, %d left)" % (green_right, green_left),
         green_right > 40 and green_left == 0),
        ("the yellow bill tips the head end (%d right, %d left)" % (yellow_right, yellow_left),
         yellow_right > 5 and yellow_left == 0),
        ("the dark tail is at the far left (%d)" % dark_tail, dark_tail > 20),
    ]


def flash_probes(before, flash):
    """The muzzle flash blends hot over the backdrop at the barrels' end."""
    hot = probes = 0
    for dy in (-40, -20):
        for dx in range(-40, 41, 20):
            b, f = before.at(380 + dx, 338 + dy), flash.at(380 + dx, 338 + dy)
            probes += 1
            if f[0] > b[0] + 40 and f[0] > 180 and f[0] > f[1] > f[2]:
                hot += 1
    rim = difference(before, flash, 20, 20, 100, 100)
    return [
        ("the flash shows hot at the barrels' end (%d of %d probes)" % (hot, probes), hot >= probes - 1),
        ("its transparent rim leaves the backdrop as it was (difference %.2f)" % rim, rim < 1),
    ]


def blood_probe(live, hit):
    reddened = 0
    for y in range(140, 185):
        for x in range(260, 330):
            a, b = live.at(x, y), hit.at(x, y)
            if b[0] - b[1] > a[0] - a[1] + 40:
                reddened += 1
    return ("the hit duck wears the blood-marked picture (%d reddened pixels)" % reddened, reddened > 10)
