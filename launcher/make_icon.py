#!/usr/bin/env python3
"""Wraps a PNG image into a one-image Windows icon file (PNG-compressed icon entry).

Usage: make_icon.py IMAGE.png ICON.ico"""
import struct
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    png = open(sys.argv[1], "rb").read()
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"make_icon: {sys.argv[1]} is not a PNG image")
    width, height = struct.unpack(">II", png[16:24])
    # 256 is written as 0 in the icon directory.
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
    with open(sys.argv[2], "wb") as out:
        out.write(header + entry + png)


if __name__ == "__main__":
    main()
