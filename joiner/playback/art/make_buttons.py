#!/usr/bin/env python3
"""Draws the video window's two button pictures: a silver disc with a dark right-pointing
triangle (play, 30 x 30) and a silver disc with a dark square (stop, 21 x 21).
Run from this folder; writes play.png and stop.png. Needs nothing beyond Python 3."""
import math
import struct
import zlib

SAMPLES = 4  # per axis, for smooth edges


def write_png(path, size, pixels):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def in_triangle(x, y, size):
    left, right = size * 0.38, size * 0.72
    half = size * 0.2
    if x < left or x > right:
        return False
    return abs(y - size / 2) <= half * (right - x) / (right - left)


def in_square(x, y, size):
    lo, hi = size * 0.33, size * 0.67
    return lo <= x <= hi and lo <= y <= hi


def shade(x, y, size):
    """Silver, lighter towards the top left, with a darker rim."""
    c = size / 2
    r = math.hypot(x - c, y - c) / (size / 2)
    light = 1.0 - 0.35 * ((x + y) / (2 * size))
    grey = 150 + 90 * light
    if r > 0.86:
        grey *= 0.62
    return grey


def draw(size, symbol):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    if math.hypot(x - size / 2, y - size / 2) > size / 2 - 0.5:
                        continue
                    grey = 40 if symbol(x, y, size) else shade(x, y, size)
                    acc[0] += grey
                    acc[1] += grey
                    acc[2] += grey + (6 if grey > 100 else 0)
                    acc[3] += 1
            n = acc[3]
            if n == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(min(255, int(v / n)) for v in acc[:3])
                           + (int(255 * n / SAMPLES ** 2),))
        rows.append(row)
    return rows


if __name__ == "__main__":
    write_png("play.png", 30, draw(30, in_triangle))
    write_png("stop.png", 21, draw(21, in_square))
