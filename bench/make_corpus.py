#!/usr/bin/env python3
"""Writes the benchmark corpora into the folder given as argument, the same bytes on every run:

  small/  about 20,000 small files of mixed text and binary
  game/   a game-like set of about 2,000 files and 300 MB: scripts, tables, textures, models, sounds,
          and already-compressed music and video that no deflate can shrink
  large/  three files of 60, 120 and 200 MB

Deflate compresses each 4 KiB sector on its own, so what matters for speed and size is what the data
looks like within a few KiB. Each kind is therefore generated once as a pool with its own local
structure, and files are cut from their kind's pool at varying offsets and lengths.
"""

import math
import os
import random
import struct
import sys
import zlib

SEED = 0x46657272  # "Ferr"
MIB = 1 << 20

WORDS = """the of and to in is was that for on as with by at from his her which are this be or had not
but have it an they were one their all there been has more when who will would no out up into so
can said what about than them its only other new some could time these two may then do first any my
now such like our over man me even most made after also did many before must through back years where
much your way well down should because each just those people how too little state good very make
world still own see men work long get here between both life being under never day same another know
while last might us great old year off come since against go came right used take three unit hero
spell attack armor damage mana gold lumber footman archer knight tower castle orc human undead elf
night sentry grunt peon peasant ghoul abomination dragon wyvern rider catapult ballista shaman""".split()

SCRIPT_KEYWORDS = """function endfunction local set call if then else elseif endif loop exitwhen endloop
return takes returns nothing integer real boolean string unit player trigger timer group location
true false null and or not constant globals endglobals""".split()


def lines_to_size(size, next_line):
    """Calls next_line() for line after line until `size` bytes are reached."""
    out = []
    total = 0
    while total < size:
        line = next_line()
        out.append(line)
        total += len(line)
    return "".join(out).encode()[:size]


def text_pool(rng, size):
    weights = [1.0 / (i + 1) for i in range(len(WORDS))]

    def sentence():
        words = rng.choices(WORDS, weights, k=rng.randint(5, 18))
        line = " ".join(words).capitalize() + rng.choice([".", ".", ".", "!", "?", ","])
        return line + ("\r\n" if rng.random() < 0.15 else " ")

    return lines_to_size(size, sentence)


def script_pool(rng, size):
    depth = 0

    def statement():
        nonlocal depth
        r = rng.random()
        if r < 0.1:
            line = "function %s_%d takes %s returns %s" % (
                rng.choice(WORDS), rng.randint(0, 9999), rng.choice(["nothing", "unit u", "integer i"]),
                rng.choice(["nothing", "boolean", "real"]))
            depth = 1
        elif r < 0.15 and depth > 0:
            line = "endfunction"
            depth = 0
        else:
            kws = rng.choices(SCRIPT_KEYWORDS, k=rng.randint(2, 6))
            line = "    " * depth + "%s %s_%d = %s(%d, %.3f)" % (
                kws[0], rng.choice(WORDS), rng.randint(0, 99), "_".join(kws[1:]), rng.randint(-500, 5000),
                rng.random() * 100)
        return line + "\r\n"

    return lines_to_size(size, statement)


def table_pool(rng, size):
    row = -1

    def record():
        nonlocal row
        row += 1
        cells = [str(row), rng.choice(WORDS), str(rng.randint(0, 1000)), str(rng.randint(0, 1) * 50),
                 "%.2f" % (rng.random() * 10), rng.choice(["TRUE", "FALSE"]), "\"%s\"" % rng.choice(WORDS)]
        return "C;Y%d;X1;K" % row + ";".join(cells) + "\r\n"

    return lines_to_size(size, record)


def texture_pool(rng, size):
    # 32-bit pixels: smooth gradients with noise, as in painted textures.
    out = bytearray()
    while len(out) < size:
        width = rng.choice([64, 128, 256])
        height = rng.choice([16, 32, 64])
        base = [rng.randint(0, 255) for _ in range(4)]
        slope = [rng.uniform(-1.5, 1.5) for _ in range(4)]
        noise = rng.choice([2, 4, 8, 24])
        for y in range(height):
            row = bytearray(width * 4)
            for x in range(width):
                for c in range(3):
                    v = base[c] + slope[c] * (x + y) + rng.randint(-noise, noise)
                    row[x * 4 + c] = max(0, min(255, int(v)))
                row[x * 4 + 3] = 255 if rng.random() > 0.02 else rng.randint(0, 255)
            out += row
    return bytes(out[:size])


def model_pool(rng, size):
    # Vertices, normals and texture coordinates as little-endian floats, and index lists.
    out = bytearray()
    while len(out) < size:
        n = rng.randint(50, 400)
        out += b"VRTX" + struct.pack("<I", n)
        cx, cy, cz = (rng.uniform(-100, 100) for _ in range(3))
        for i in range(n):
            a = i * 0.1
            out += struct.pack("<3f", cx + 30 * math.cos(a) + rng.gauss(0, 1), cy + 30 * math.sin(a),
                               cz + rng.uniform(-5, 5))
        out += b"NRMS" + struct.pack("<I", n)
        for i in range(n):
            out += struct.pack("<3f", round(math.cos(i), 2), round(math.sin(i), 2), 0.0)
        out += b"UVBS" + struct.pack("<I", n)
        for i in range(n):
            out += struct.pack("<2f", (i % 17) / 16.0, (i // 17) / 16.0)
        out += b"PVTX" + struct.pack("<I", n * 3)
        for i in range(n):
            out += struct.pack("<3H", i, (i + 1) % n, (i + rng.randint(2, 5)) % n)
    return bytes(out[:size])


def sound_pool(rng, size):
    # 16-bit PCM: tones with noise, which deflate shrinks only a little.
    out = bytearray()
    phase = 0.0
    while len(out) < size:
        freq = rng.uniform(0.01, 0.2)
        amp = rng.uniform(500, 12000)
        noise = rng.uniform(50, 2000)
        samples = [int(max(-32768, min(32767, amp * math.sin(phase + i * freq) + rng.gauss(0, noise))))
                   for i in range(4096)]
        phase += 4096 * freq
        out += struct.pack("<%dh" % len(samples), *samples)
    return bytes(out[:size])


def record_pool(rng, size):
    # Fixed-size binary records with ids, counters, flags and short names.
    out = bytearray()
    i = 0
    while len(out) < size:
        name = rng.choice(WORDS).encode()[:12].ljust(12, b"\0")
        out += struct.pack("<IIhhf", i, rng.randint(0, 100), rng.randint(-5, 5), rng.choice([0, 1, 256]),
                           rng.choice([0.0, 1.0, 0.5, rng.random()])) + name
        i += 1
    return bytes(out[:size])


def random_pool(rng, size):
    return rng.randbytes(size)


KINDS = {
    "text": (text_pool, ".txt"),
    "script": (script_pool, ".j"),
    "table": (table_pool, ".slk"),
    "texture": (texture_pool, ".blp"),
    "model": (model_pool, ".mdx"),
    "sound": (sound_pool, ".wav"),
    "record": (record_pool, ".dat"),
    "random": (random_pool, ".mp3"),
}


class Pools:
    def __init__(self, rng, size):
        self.pools = {name: gen(rng, size) for name, (gen, _) in KINDS.items()}

    def cut(self, rng, kind, size):
        pool = self.pools[kind]
        out = bytearray()
        while len(out) < size:
            start = rng.randrange(0, len(pool) - 1)
            take = min(size - len(out), len(pool) - start, rng.randint(4096, 256 * 1024))
            out += pool[start:start + take]
        return bytes(out)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def log_uniform(rng, low, high):
    return int(math.exp(rng.uniform(math.log(low), math.log(high))))


def make_small(root, rng, pools):
    mix = ["text", "script", "table", "record", "texture", "model", "random"]
    weights = [30, 15, 15, 15, 10, 10, 5]
    for i in range(20000):
        kind = rng.choices(mix, weights)[0]
        size = log_uniform(rng, 32, 24 * 1024)
        folder = "dir%03d" % (i % 250)
        write(os.path.join(root, "small", folder, "f%05d%s" % (i, KINDS[kind][1])), pools.cut(rng, kind, size))


def make_game(root, rng, pools):
    plan = [  # (kind, folder, share of the files)
        ("texture", "Textures", 30), ("model", "Units", 15), ("sound", "Sound", 15),
        ("random", "Music", 8), ("script", "Scripts", 8), ("table", "Units", 8),
        ("text", "UI", 8), ("record", "Data", 8)]
    entries = []
    for i in range(2000):
        kind, folder, _ = rng.choices(plan, [p[2] for p in plan])[0]
        entries.append((kind, folder, log_uniform(rng, 1024, 2 * MIB)))
    scale = 300 * MIB / sum(size for _, _, size in entries)
    for i, (kind, folder, size) in enumerate(entries):
        size = max(1, int(size * scale))
        write(os.path.join(root, "game", folder, "%s%04d%s" % (kind, i, KINDS[kind][1])),
              pools.cut(rng, kind, size))


def make_large(root, rng, pools):
    write(os.path.join(root, "large", "war3campaign.log"), pools.cut(rng, "text", 60 * MIB))
    write(os.path.join(root, "large", "atlas.blp"), pools.cut(rng, "texture", 120 * MIB))
    movie = bytearray()
    while len(movie) < 200 * MIB:
        kind = rng.choice(["random", "random", "sound", "texture", "record"])
        movie += pools.cut(rng, kind, min(200 * MIB - len(movie), rng.randint(MIB, 8 * MIB)))
    write(os.path.join(root, "large", "intro.avi"), bytes(movie))


def main():
    # An option such as --help is answered with the usage, never taken for the folder to fill: 750 MB
    # written into a folder named "--help" inside the work tree is easily committed by mistake.
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        sys.exit("usage: make_corpus.py FOLDER\n(writes about 750 MB of benchmark corpora into FOLDER)")
    root = sys.argv[1]
    stamp = os.path.join(root, ".complete")
    if os.path.exists(stamp):
        return
    rng = random.Random(SEED)
    pools = Pools(rng, 6 * MIB)
    make_small(root, rng, pools)
    make_game(root, rng, pools)
    make_large(root, rng, pools)
    write(stamp, b"")


if __name__ == "__main__":
    main()
