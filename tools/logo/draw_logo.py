#!/usr/bin/env python3
"""Draws app/assets/logo.png: a servo horn (an orange disc with a white arm and hub), 64 x 64, RGBA.

Standard library only; 4 x 4 supersampling for the edges. Run from the repository root."""
import math
import struct
import sys
import zlib

SIZE, SS = 64, 4
ORANGE, WHITE, DARK = (0xFA, 0x8F, 0x01), (0xFF, 0xFF, 0xFF), (0x34, 0x36, 0x45)


def shade(x, y):
    """Colour and coverage at a point of the 64 px square (centre 32, 32)."""
    dx, dy = x - 32.0, y - 32.0
    r = math.hypot(dx, dy)
    # The arm: a rounded bar from the centre to the upper right.
    ax, ay = math.cos(-math.pi / 4), math.sin(-math.pi / 4)
    t = max(0.0, min(22.0, dx * ax + dy * ay))
    arm = math.hypot(dx - t * ax, dy - t * ay) <= 5.0
    if r <= 4.0:
        return DARK
    if arm or r <= 9.0:
        return WHITE
    if r <= 30.0:
        return ORANGE
    return None


def main(path):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    c = shade(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 1
            n = acc[3]
            if n:
                row += bytes([acc[0] // n, acc[1] // n, acc[2] // n, round(255 * n / (SS * SS))])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "app/assets/logo.png")
