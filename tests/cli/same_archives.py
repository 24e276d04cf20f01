#!/usr/bin/env python3
"""Two builds of ferrule-convert must write the same archives, byte for byte.

Makes a handful of ZIPs with Python's zipfile (many small files, files of several sectors, stored and
deflated entries, names taken twice, damaged entries, names with "/" and "\\", reserved names),
converts each with both binaries, and compares the sha256 of the archives, the exit statuses and what
each printed on standard error. Meant for a reshaping that must change no byte: build the old binary
from the earlier commit somewhere outside the tree and give both paths.

Usage: same_archives.py [--game NAME] OLD_FERRULE_CONVERT NEW_FERRULE_CONVERT

--game NAME converts in that game format (as ferrule-convert's own option); without it, in the default.
"""
import argparse
import hashlib
import io
import pathlib
import random
import subprocess
import sys
import tempfile
import warnings
import zipfile

# Names taken twice are what some of these ZIPs are for.
warnings.filterwarnings("ignore", "Duplicate name")

parser = argparse.ArgumentParser(description="Two builds of ferrule-convert must write the same archives.")
parser.add_argument("--game", help="the game format to convert in, as ferrule-convert takes it")
parser.add_argument("old_convert")
parser.add_argument("new_convert")
arguments = parser.parse_args()
old_convert, new_convert = arguments.old_convert, arguments.new_convert
game_options = ["--game", arguments.game] if arguments.game else []


def noise(rng, size):
    return bytes(rng.getrandbits(8) for _ in range(size))


def text(rng, size):
    words = [b"alpha", b"beta", b"gamma", b"delta", b"\r\n", b"map", b"unit", b"sound"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])


def write_zip(path, entries):
    """entries: (name, data, method) in order; a name ending in "/" is a folder."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
            info.compress_type = method
            z.writestr(info, data)
    path.write_bytes(buffer.getvalue())


def damage(path, name, offset_in_data, new_bytes):
    """Overwrites bytes of the entry's stored data, leaving its CRC as the catalogue gives it."""
    raw = bytearray(path.read_bytes())
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    header = info.header_offset
    name_length = int.from_bytes(raw[header + 26:header + 28], "little")
    extra_length = int.from_bytes(raw[header + 28:header + 30], "little")
    start = header + 30 + name_length + extra_length + offset_in_data
    raw[start:start + len(new_bytes)] = new_bytes
    path.write_bytes(bytes(raw))


def make_zips(folder):
    rng = random.Random(20240601)
    S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
    zips = {}

    small = [(f"data/file{i:04}.txt", text(rng, rng.randrange(0, 600)), D if i % 3 else S) for i in range(700)]
    zips["many_small.zip"] = small

    zips["sectors.zip"] = [
        ("exact.bin", noise(rng, 4096), S),
        ("one_more.bin", noise(rng, 4097), D),
        ("text/big.txt", text(rng, 300_000), D),
        ("noise/big.bin", noise(rng, 70_000), D),
        ("stored/big.txt", text(rng, 50_001), S),
        ("zeros.bin", bytes(200_000), D),
        ("empty.txt", b"", D),
        ("empty_stored.txt", b"", S),
    ]

    zips["names.zip"] = [
        ("maps/", b"", S),
        ("maps/Level1.w3m", text(rng, 9000), D),
        ("MAPS\\level1.W3M", text(rng, 100), D),   # the same archived name as the one before
        ("units\\footman.mdx", noise(rng, 5000), D),
        ("units/FOOTMAN.MDX", noise(rng, 10), S),  # taken again, "/" for "\\" and another case
        ("(listfile)", b"not the real one", D),
        ("sub/(attributes)", b"fine: only the whole name is reserved", D),
        ("(Signature)", b"x", S),
        ("caf\u00e9/na\u00efve.txt", text(rng, 700), D),
        ("line\nbreak.txt", b"x", D),
        ("trailing/ ", b"y", D),
        ("dup.txt", b"first", D),
        ("dup.txt", b"second", D),
        ("Dup.TXT", b"third", S),
        ("a/b/c/d/e/f/deep.txt", text(rng, 4096 * 3 + 1), D),
        ("long/" + "n" * 251, b"a name of 256 bytes, all kept", D),
        ("long/" + "n" * 252, b"a name of 257 bytes, cut by the catalogue", D),
        ("video/intro.SMK", noise(rng, 5000), D),      # stored as it is by the games that stream video
        ("music/theme.mp3", noise(rng, 5000), D),
        ("sound/hit.WAV", text(rng, 5000), D),
        ("data/table.txt", text(rng, 5000), D),
    ]

    zips["damaged.zip"] = [
        ("good1.txt", text(rng, 20_000), D),
        ("bad_inflate.txt", text(rng, 20_000), D),
        ("bad_crc.bin", noise(rng, 9000), S),
        ("good2.txt", text(rng, 3000), D),
        ("after_damage/good3.bin", noise(rng, 12_000), D),
        ("bad_inflate.txt", text(rng, 100), D),  # the name of a damaged entry is still free
    ]

    paths = []
    for name, entries in zips.items():
        path = folder / name
        write_zip(path, entries)
        paths.append(path)
    damage(folder / "damaged.zip", "bad_inflate.txt", 0, b"\xff\xff\xff\xff")
    damage(folder / "damaged.zip", "bad_crc.bin", 100, b"\x00\x01\x02")
    return paths


def convert(binary, zip_path, out_path):
    result = subprocess.run([binary, "--quiet", "--force", *game_options, str(zip_path), "-o", str(out_path)],
                            capture_output=True)
    digest = hashlib.sha256(out_path.read_bytes()).hexdigest() if out_path.exists() else None
    # Standard error names the paths given, which differ between the two runs.
    stderr = result.stderr.replace(str(out_path).encode(), b"OUT")
    return result.returncode, digest, stderr


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as temporary:
        folder = pathlib.Path(temporary)
        for zip_path in make_zips(folder):
            old = convert(old_convert, zip_path, folder / (zip_path.stem + ".old.mpq"))
            new = convert(new_convert, zip_path, folder / (zip_path.stem + ".new.mpq"))
            if old == new and old[1] is not None:
                print(f"same    {zip_path.name}: status {old[0]}, sha256 {old[1]}")
            else:
                failed += 1
                print(f"DIFFER  {zip_path.name}:\n  old {old}\n  new {new}")
    return 1 if failed else 0


sys.exit(main())
