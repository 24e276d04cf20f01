#!/usr/bin/env python3
"""Draws Ferrule's icon, a pencil's end with its metal ferrule, at 32 x 32 and 16 x 16 pixels in the
16 colours of the classic palette (plus a transparent background), and writes them as PNG files next to
this script. Run it again after changing the drawing; the PNGs are committed."""
import math
import pathlib
import struct
import sys
import zlib

# The classic 16-colour palette; index 16 is the transparent background.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255), (0, 0, 0),
]
BLACK, MAROON, OLIVE, SILVER, GRAY, RED, YELLOW, WHITE, CLEAR = 0, 1, 3, 7, 8, 9, 11, 15, 16


def shade(t, v, w, size):
    """The colour at position t along the pencil (tip -0.62 .. eraser 0.60, in icon sizes) and v across
    it (-w .. w), or CLEAR outside."""
    if t < -0.62 or t > 0.60:
        return CLEAR
    if t < -0.36:  # the sharpened cone: graphite at its point, bare wood behind
        if abs(v) > w * (t + 0.62) / 0.26:
            return CLEAR
        return GRAY if t < -0.48 else WHITE
    if abs(v) > w:
        return CLEAR
    light = v < -w * 0.45
    dark = v > w * 0.4
    if t < 0.22:  # the painted body
        return WHITE if light and size > 16 else OLIVE if dark else YELLOW
    if t < 0.42:  # the ferrule, with two grooves pressed round it
        step = 0.20 / 5
        if size > 16 and (0.22 + step * 1.6 < t < 0.22 + step * 2.2 or 0.22 + step * 3.1 < t < 0.22 + step * 3.7):
            return GRAY
        return WHITE if light else GRAY if dark else SILVER
    # the eraser, its end rounded off
    if t > 0.52 and (t - 0.52) ** 2 / 0.08 ** 2 + v * v / (w * w) > 1:
        return CLEAR
    return MAROON if dark else RED


def draw(size):
    w = 0.17
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            # pixel centre relative to the icon's centre, in icon sizes; the pencil runs from the lower
            # left (its point) to the upper right (its eraser)
            px = (x + 0.5) / size - 0.5
            py = (y + 0.5) / size - 0.5
            t = (px - py) / math.sqrt(2)
            v = (px + py) / math.sqrt(2)
            row.append(shade(t, v, w, size))
        pixels.append(row)
    # a black outline round every painted pixel that touches the background
    outlined = [row[:] for row in pixels]
    for y in range(size):
        for x in range(size):
            if pixels[y][x] == CLEAR:
                continue
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                nx, ny = x + dx, y + dy
                if not (0 <= nx < size and 0 <= ny < size) or pixels[ny][nx] == CLEAR:
                    outlined[y][x] = BLACK
                    break
    return outlined


def png(pixels):
    size = len(pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0)  # 8-bit indexed colour
    palette = b"".join(bytes(colour) for colour in PALETTE)
    alpha = bytes([255] * CLEAR + [0])
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", palette) + chunk(b"tRNS", alpha) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).parent
    for size in (32, 16):
        (out / f"ferrule_{size}.png").write_bytes(png(draw(size)))


if __name__ == "__main__":
    main()
