#!/usr/bin/env python3
"""Checks the static layer's PNG (800 x 400, 10 s window, position axis) pixel by pixel.

The PNG is decoded here with zlib only. Checks: the background colour; the plot border's corners in the
border colour (white at some coverage over the background, the same in every channel); vertical grid
lines at x = 22 + i x 73, brighter than the background on both sides; the major lines (i = 0, 5, 10)
brighter than the minor ones.

usage: static_layer_png_check.py [emulator ...] static_layer_png
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

BG = (0x3C, 0x3F, 0x52)


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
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
    width, height, depth, color, _, _, interlace = header
    assert depth == 8 and interlace == 0 and color in (2, 6), header
    bpp = 3 if color == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, p = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[p], bytearray(raw[p + 1:p + 1 + stride])
        p += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (line[i] + pred) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def brightness(px):
    return sum(px) - sum(BG)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "static.png")
        subprocess.run(sys.argv[1:] + [path], check=True)
        width, height, rows = read_png(path)
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    check((width, height) == (800, 400), f"size {width} x {height}")
    px = lambda x, y: rows[y][x]
    check(px(5, 5) == BG and px(400, 200) != (0, 0, 0), f"background {px(5, 5)}")

    # Border corners: white over the background at one coverage in all three channels.
    for x, y in ((22, 14), (752, 14), (22, 376), (752, 376)):
        c = px(x, y)
        cover = [(c[k] - BG[k]) / (255 - BG[k]) for k in range(3)]
        check(min(cover) > 0.03 and max(cover) - min(cover) < 0.02, f"corner ({x},{y}) {c} is not the border colour")

    # Vertical grid lines, between two horizontal lines (the position axis has 10 divisions of 36.2 px).
    y = int(376 - 36.2 * 2.5)
    strength = []
    for i in range(11):
        x = 22 + i * 73
        line = max(brightness(px(x - 1, y)), brightness(px(x, y)))
        left, right = brightness(px(x - 3, y)), brightness(px(x + 3, y))
        check(px(x - 3, y) == BG or i == 0, f"line {i}: background left of it is {px(x - 3, y)}")
        check(line > left and line > right, f"line {i} at x = {x} is not brighter than its sides")
        strength.append(line)
    majors = [strength[i] for i in (0, 5, 10)]
    minors = [strength[i] for i in range(11) if i not in (0, 5, 10)]
    check(min(majors) > max(minors), f"majors {majors} not brighter than minors {minors}")

    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
