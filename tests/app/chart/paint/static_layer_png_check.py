#!/usr/bin/env python3
"""Checks the static layer's PNG (800 x 400, 10 s window, position axis) pixel by pixel.

The PNG is decoded with the standard library only (tests/support/png_rgb.py). Checks: the background
colour; the plot border's corners in the border colour (white at some coverage over the background, the
same in every channel); vertical grid lines at x = 22 + i x 73, brighter than the background on both
sides; the major lines (i = 0, 5, 10) brighter than the minor ones.

usage: static_layer_png_check.py [emulator ...] static_layer_png
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from png_rgb import read_png  # noqa: E402

BG = (0x3C, 0x3F, 0x52)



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
