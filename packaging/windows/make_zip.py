#!/usr/bin/env python3
"""Writes the portable zip of one Windows program:
    <folder>/brakenfold.exe, <folder>/README.txt (with the licence), <folder>/LICENSE.txt

    make_zip.py <brakenfold.exe> <out.zip> <folder>

The bytes depend on the inputs alone: every entry carries the time of SOURCE_DATE_EPOCH (or
1980-01-01 without it), fixed permissions, no extra fields, in sorted order; the texts have
Windows line ends so that every editor there shows them right.
"""
import os
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def windows_text(path):
    with open(path, "rb") as f:
        return f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def main():
    program, out, folder = sys.argv[1:4]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    # Zip times are local wall-clock times from 1980 on, in steps of two seconds.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    licence = windows_text(os.path.join(SOURCE, "LICENSE"))
    with open(program, "rb") as f:
        exe = f.read()
    entries = {
        "brakenfold.exe": exe,
        "LICENSE.txt": licence,
        "README.txt": windows_text(os.path.join(HERE, "README.txt")) + licence,
    }
    with zipfile.ZipFile(out, "w") as z:
        for name in sorted(entries):
            info = zipfile.ZipInfo(f"{folder}/{name}", date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # MS-DOS: no Unix owner or mode bits
            info.external_attr = 0x20  # archive
            z.writestr(info, entries[name], compresslevel=9)


if __name__ == "__main__":
    main()
