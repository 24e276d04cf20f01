#!/usr/bin/env python3
"""Draws Ferrule's icon, a pencil's end with its metal ferrule, and writes it as PNG files next to this
script: at 32 x 32 and 16 x 16 pixels in the 16 colours of the classic palette (plus a transparent
background), and at 48, 64, 128 and 256 pixels in full colour, smoothed, as ferrule.svg draws it (the
scalable icon, drawn by hand in the same units). Each size is drawn for itself: the small ones with flat
faces and an outline of whole pixels, so they stay crisp; the large ones with the light across each part,
the cut of the paint, a gleam and the seams between the parts. Run it again after changing the drawing;
the PNGs are committed."""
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
    """An indexed PNG of the palette drawing."""
    size = len(pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0)  # 8-bit indexed colour
    palette = b"".join(bytes(colour) for colour in PALETTE)
    alpha = bytes([255] * CLEAR + [0])
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", palette) + chunk(b"tRNS", alpha) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# The full-colour drawing. Its units are ferrule.svg's: the icon is 256 units wide, and the pencil lies
# along the x axis, from its point at x = -158.72 to the end of its eraser at x = 153.6, half a width of
# 43.52 to each side (y < 0 is the side the light comes from), turned by 45 degrees about the middle.
HALF = 43.52
TIP, CONE_END, GRAPHITE_END = -158.72, -92.16, -122.88
FERRULE, ERASER, ROUND_FROM, ROUND_LENGTH = 56.32, 107.52, 133.12, 20.48
LIT_FACE, DARK_FACE = -19.58, 17.41  # where the body's three faces meet
GROOVES = ((72.70, 78.85), (88.06, 94.21))
SILHOUETTE = [(TIP, 0.0), (CONE_END, HALF), (ROUND_FROM, HALF), (ROUND_FROM, -HALF), (CONE_END, -HALF)]


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def ramp(stops, at):
    """The colour at `at` along `stops`, (position, colour) pairs in order; equal positions make a step."""
    if at <= stops[0][0]:
        return stops[0][1]
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if at <= p1:
            f = 0.0 if p1 == p0 else (at - p0) / (p1 - p0)
            return tuple(a + (b - a) * f for a, b in zip(c0, c1))
    return stops[-1][1]


def across(y):
    """Where y lies across the pencil, 0 on the lit edge to 1 on the dark one."""
    return (y + HALF) / (2 * HALF)


WOOD = [(0, hex_colour("#fbe6bd")), (1, hex_colour("#d9b47a"))]
GRAPHITE = [(0, hex_colour("#7a7a84")), (1, hex_colour("#38383e"))]
METAL = [(0, hex_colour("#f4f4f4")), (0.275, hex_colour("#e2e2e2")), (0.275, hex_colour("#c8c8c8")),
         (0.7, hex_colour("#b4b4b4")), (0.7, hex_colour("#8c8c8c")), (1, hex_colour("#787878"))]
RUBBER = [(0, hex_colour("#f47a70")), (0.275, hex_colour("#ec5a52")), (0.275, hex_colour("#e03c3c")),
          (0.7, hex_colour("#d22e32")), (0.7, hex_colour("#a01c24")), (1, hex_colour("#8a1620"))]
# The flat faces of the small sizes: one colour a face, the middle of each large-size ramp.
FLAT_METAL = [(0.275, hex_colour("#e8e8e8")), (0.275, hex_colour("#c0c0c0")), (0.7, hex_colour("#c0c0c0")),
              (0.7, hex_colour("#808080"))]
FLAT_RUBBER = [(0.275, hex_colour("#ee5e56")), (0.275, hex_colour("#dc3838")), (0.7, hex_colour("#dc3838")),
               (0.7, hex_colour("#9a1a22"))]
BODY_FACES = (hex_colour("#fff07a"), hex_colour("#f9cc15"), hex_colour("#c4960a"))
GLEAM = hex_colour("#fffbd8")
GROOVE = hex_colour("#6e6e6e")
OUTLINE = hex_colour("#181818")


def edge_distance(x, y):
    """How far (x, y) lies outside the pencil's outline, in units; less than 0 inside."""
    # the cone and the body, a convex polygon: the largest distance past any of its edges
    outside = -1e9
    for (x0, y0), (x1, y1) in zip(SILHOUETTE, SILHOUETTE[1:] + SILHOUETTE[:1]):
        ex, ey = x1 - x0, y1 - y0
        length = math.hypot(ex, ey)
        outside = max(outside, ((y - y0) * ex - (x - x0) * ey) / length)
    # the eraser's rounded end, half an ellipse, by its distance to the first order
    dx, dy = (x - ROUND_FROM) / ROUND_LENGTH, y / HALF
    r = math.hypot(dx, dy)
    if r > 0:
        gradient = math.hypot(dx / ROUND_LENGTH, dy / HALF) / r
        outside = min(outside, (r - 1) / gradient)
    return outside


def paint_starts(y, detailed):
    """Where the paint begins at y: at the large sizes the cut curves further back in the middle."""
    if not detailed:
        return CONE_END
    s = across(y)
    return CONE_END + 40.32 * s * (1 - s)


def colour_at(x, y, detailed):
    """The pencil's colour at (x, y) inside its outline."""
    t = across(y)
    if x < GRAPHITE_END and abs(y) <= 23.43 * (x - TIP) / (GRAPHITE_END - TIP):
        return ramp(GRAPHITE, (y + 23.43) / 46.86) if detailed else hex_colour("#505058")
    if x < paint_starts(y, detailed):
        return ramp(WOOD, t) if detailed else hex_colour("#ecd09a")
    if x < FERRULE:
        if detailed and FERRULE - 1 <= x:
            return hex_colour("#5a4a10")
        if detailed and -36 <= y < -33:
            return GLEAM
        return BODY_FACES[0 if y < LIT_FACE else 1 if y < DARK_FACE else 2]
    if x < ERASER:
        if detailed and ERASER - 1 <= x:
            return hex_colour("#505050")
        for start, end in GROOVES:
            if start <= x < end:
                return GROOVE
            if detailed and end <= x < end + 2:
                return tuple(c + (255 - c) * 0.7 for c in ramp(METAL, t))
        return ramp(METAL if detailed else FLAT_METAL, t)
    return ramp(RUBBER if detailed else FLAT_RUBBER, t)


# How each full-colour size is drawn: its outline's width in pixels, whether it has the large sizes'
# detail, and the samples taken across a pixel's side for the smoothing.
SIZES = {48: (1.0, False, 6), 64: (1.25, False, 6), 128: (2.0, True, 4), 256: (4.0, True, 3)}


def draw_rgba(size):
    outline_px, detailed, samples = SIZES[size]
    units = 256.0 / size  # units to a pixel
    half_outline = outline_px * units / 2
    c = math.sqrt(0.5)
    rows = []
    for row in range(size):
        line = []
        for col in range(size):
            red = green = blue = cover = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    # the sample in the icon's units from its middle, turned back onto the pencil's axis
                    px = (col + (sx + 0.5) / samples) * units - 128
                    py = (row + (sy + 0.5) / samples) * units - 128
                    x, y = c * (px - py), c * (px + py)
                    outside = edge_distance(x, y)
                    if outside > half_outline:
                        continue
                    rgb = OUTLINE if outside > -half_outline else colour_at(x, y, detailed)
                    red += rgb[0]
                    green += rgb[1]
                    blue += rgb[2]
                    cover += 1
            n = samples * samples
            if cover == 0:
                line.append((0, 0, 0, 0))
            else:
                line.append((round(red / cover), round(green / cover), round(blue / cover), round(255 * cover / n)))
        rows.append(line)
    return rows


def png_rgba(rows):
    """A PNG of 8-bit red, green, blue and alpha."""
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    raw = b"".join(b"\x00" + bytes(v for pixel in row for v in pixel) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).parent
    for size in (32, 16):
        (out / f"ferrule_{size}.png").write_bytes(png(draw(size)))
    for size in SIZES:
        (out / f"ferrule_{size}.png").write_bytes(png_rgba(draw_rgba(size)))


if __name__ == "__main__":
    main()
