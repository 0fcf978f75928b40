#!/usr/bin/env python3
"""Draws the window-icon artworks (8-bit RGBA PNG): kavorent.png, the
runtime's mark (a blue rounded square with a white K), and tikku.png, the
mascot (an orange face with two eyes and a smile), both 1024 x 1024; and
default.png, the application's own 32 x 32 window icon (a teal rounded
square with a white Z)."""
import math
import struct
import zlib

N = 1024


def png(path, pixel, n=N):
    rows = bytearray()
    for y in range(n):
        rows.append(0)
        for x in range(n):
            rows.extend(pixel(x + 0.5, y + 0.5))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
                chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def coverage(d):
    # Signed distance (negative inside) to an anti-aliased alpha.
    return max(0.0, min(1.0, 0.5 - d))


def rounded_square(x, y, half, radius):
    qx, qy = abs(x - N / 2) - half + radius, abs(y - N / 2) - half + radius
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - radius


def segment(x, y, ax, ay, bx, by, width):
    px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - vx * t, py - vy * t) - width


def kavorent(x, y):
    a = coverage(rounded_square(x, y, 460, 180))
    if a == 0:
        return (0, 0, 0, 0)
    k = min(segment(x, y, 380, 250, 380, 774, 60), segment(x, y, 400, 540, 680, 250, 60),
            segment(x, y, 470, 470, 690, 774, 60))
    w = coverage(k)
    t = y / N
    base = (int(30 + 40 * t), int(90 + 60 * t), int(220 - 40 * t))
    rgb = tuple(int(c * (1 - w) + 255 * w) for c in base)
    return rgb + (int(255 * a),)


def tikku(x, y):
    a = coverage(math.hypot(x - 512, y - 540) - 440)
    if a == 0:
        return (0, 0, 0, 0)
    eye = min(math.hypot(x - 370, y - 440) - 70, math.hypot(x - 654, y - 440) - 70)
    smile = abs(math.hypot(x - 512, y - 560) - 200) - 28 if y > 620 else 1e9
    dark = coverage(min(eye, smile))
    shine = coverage(min(math.hypot(x - 395, y - 415) - 22, math.hypot(x - 679, y - 415) - 22))
    base = (255, int(150 + 60 * (1 - y / N)), 40)
    rgb = [int(c * (1 - dark) + 40 * dark) for c in base]
    rgb = [int(c * (1 - shine) + 255 * shine) for c in rgb]
    return tuple(rgb) + (int(255 * a),)


def default(x, y):
    # Drawn on the 1024 grid, sampled at 32 x 32.
    x, y = x * N / 32, y * N / 32
    a = coverage(rounded_square(x, y, 480, 200) / 32)
    if a == 0:
        return (0, 0, 0, 0)
    z = min(segment(x, y, 300, 300, 724, 300, 70), segment(x, y, 724, 300, 300, 724, 70),
            segment(x, y, 300, 724, 724, 724, 70))
    w = coverage(z / 32)
    rgb = tuple(int(c * (1 - w) + 255 * w) for c in (20, 130, 120))
    return rgb + (int(255 * a),)


if __name__ == "__main__":
    png("kavorent.png", kavorent)
    png("tikku.png", tikku)
    png("default.png", default, 32)
