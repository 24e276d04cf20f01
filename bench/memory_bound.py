#!/usr/bin/env python3
"""How much memory one very large file costs: ferrule-convert's peak resident memory for a file of 1 GiB.

    memory_bound.py BUILD_DIR CORPUS_DIR [--size MIB] [ferrule-convert options]

Writes CORPUS_DIR/huge/huge.bin (once; --size MiB, 1024 by default, of text with some noise in it, so
that it neither compresses to nothing nor not at all) and a ZIP of it, CORPUS_DIR/zips/huge.zip (deflate
level 1, to make it quickly). Then converts the ZIP and the folder, with the read-back, and checks each archive against its source with --check, each under GNU time, and
prints the wall time and the maximum resident set size of each run. Options after the known ones go to
ferrule-convert (--game starcraft).
"""

import os
import random
import subprocess
import sys
import zipfile

FIXED_DATE = (2020, 1, 1, 0, 0, 0)
PIECE = 1 << 20


def make_huge(corpus, mib):
    folder = os.path.join(corpus, "huge")
    path = os.path.join(folder, "huge.bin")
    zips = os.path.join(corpus, "zips")
    zip_path = os.path.join(zips, "huge.zip")
    os.makedirs(folder, exist_ok=True)
    os.makedirs(zips, exist_ok=True)
    if not os.path.exists(path) or os.path.getsize(path) != mib * PIECE:
        # Pieces cut at random places from 8 MiB of words with some noise among them: made quickly, and
        # deflate, which looks 32 KiB back, never sees that they repeat.
        rng = random.Random(2026)
        words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
                 for _ in range(4096)]
        pool = bytearray()
        while len(pool) < 8 * PIECE + PIECE:
            pool += rng.choice(words) + b" "
            if rng.random() < 0.01:
                pool += rng.randbytes(16)
        with open(path + ".part", "wb") as out:
            for _ in range(mib):
                at = rng.randrange(8 * PIECE)
                out.write(pool[at:at + PIECE])
        os.replace(path + ".part", path)
        if os.path.exists(zip_path):
            os.remove(zip_path)
    if not os.path.exists(zip_path):
        with zipfile.ZipFile(zip_path + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=1,
                             allowZip64=True) as z:
            info = zipfile.ZipInfo("huge.bin", FIXED_DATE)
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as source, z.open(info, "w", force_zip64=True) as target:
                while True:
                    piece = source.read(PIECE)
                    if not piece:
                        break
                    target.write(piece)
        os.replace(zip_path + ".part", zip_path)
    return folder, zip_path


def measured(command):
    """Runs `command` under GNU time; its status, wall seconds and peak resident memory in MiB."""
    result = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    wall, kib = result.stderr.strip().splitlines()[-1].split()
    return result.returncode, float(wall), int(kib) / 1024


def main():
    args = sys.argv[1:]
    build, corpus = args[0], args[1]
    mib, extra, rest = 1024, [], args[2:]
    while rest:
        if rest[0] == "--size":
            mib, rest = int(rest[1]), rest[2:]
        else:
            extra, rest = extra + [rest[0]], rest[1:]
    folder, zip_path = make_huge(corpus, mib)
    binary = os.path.join(build, "cli", "ferrule-convert")
    out = os.path.join(build, "memory-bound")
    os.makedirs(out, exist_ok=True)
    print(f"a file of {mib} MiB")
    print(f"{'source':8} {'run':8} {'status':>6} {'wall':>8} {'peak memory':>12}")
    for kind, source in (("zip", zip_path), ("folder", folder)):
        target = os.path.join(out, kind + ".mpq")
        if os.path.exists(target):
            os.remove(target)
        status, wall, peak = measured([binary, "--quiet"] + extra + [source, "-o", target])
        print(f"{kind:8} {'convert':8} {status:6} {wall:7.2f}s {peak:9.0f} MiB", flush=True)
        status, wall, peak = measured([binary, "--quiet", "--check", target, source])
        print(f"{kind:8} {'--check':8} {status:6} {wall:7.2f}s {peak:9.0f} MiB", flush=True)


if __name__ == "__main__":
    main()
