#!/usr/bin/python3
"""Generates clouds.jpg: 256 x 256 of soft multicoloured noise (carried by the program, never shown).

Baseline JPEG, YCbCr 4:2:0, 96 dpi. Each colour channel is its own fractal cloud field.

    gen_clouds.py <outdir>
"""
import pathlib
import sys

import numpy as np

import assetkit as kit


def make_clouds():
    rng = np.random.default_rng(7031)
    channels = [kit.fractal((256, 256), 3, 7, rng, persistence=0.62) for _ in range(3)]
    rgb = np.stack(channels, axis=-1)
    return kit.to_bytes(0.08 + 0.9 * rgb)


def main():
    out = pathlib.Path(sys.argv[1])
    kit.write_jpeg(make_clouds(), out / "clouds.jpg", quality=95, sample="2x2", dpi=96)


if __name__ == "__main__":
    main()
