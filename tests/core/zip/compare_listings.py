#!/usr/bin/env python3
"""Lists generated and mutated ZIPs with two ferrule-convert builds and prints where they differ.

    compare_listings.py REFERENCE_BINARY NEW_BINARY [COUNT] [SEED]

For checking by hand that a change to the ZIP reader keeps `--list` as it was: every ZIP is listed by
both binaries, and the standard output, the standard error and the exit status are compared. The ZIPs
are written by Python's zipfile (stored and deflated entries, folders, comments, extra fields, ZIP64,
odd DOS dates, names of 255, 256 and 300 bytes, stubs in front) and then mutated: bytes of the central
directory and of the end records overwritten, cut short, padded, end records copied. Prints one line
per differing ZIP (kept in a folder for a closer look) and a summary; exits 1 when any differed.
"""

import io
import os
import random
import struct
import subprocess
import sys
import tempfile
import zipfile


def base_zip(rng):
    buffer = io.BytesIO()
    force64 = rng.random() < 0.25
    with zipfile.ZipFile(buffer, "w") as archive:
        if rng.random() < 0.5:
            archive.comment = os.urandom(rng.choice([0, 5, 300, 65513, 65514, 65535]))
            if rng.random() < 0.2:
                archive.comment = archive.comment[:60000] + b"PK\x05\x06" + os.urandom(rng.randint(0, 17))
        for index in range(rng.choice([0, 1, 2, 3, 8, 40])):
            kind = rng.random()
            if kind < 0.1:
                name = "dir%d/" % index
            elif kind < 0.2:
                name = "n%d" % index + "x" * rng.choice([250, 251, 252, 296]) + ".txt"
            elif kind < 0.3:
                name = " spaced %d " % index
            else:
                name = "f%d.txt" % index
            year = rng.choice([1980, 1999, 2024, 2107])
            month = rng.choice([1, 6, 12])
            info = zipfile.ZipInfo(name, (year, month, rng.randint(1, 28), rng.randint(0, 23),
                                          rng.randint(0, 59), rng.randint(0, 29) * 2))
            info.compress_type = rng.choice([zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED])
            if rng.random() < 0.3:
                info.comment = os.urandom(rng.choice([3, 300]))
            if rng.random() < 0.3:
                # An extended timestamp, then an unknown field.
                info.extra = struct.pack("<HHBI", 0x5455, 5, 1, rng.getrandbits(32)) + b"\xca\xfe\x02\x00ab"
            data = b"" if name.endswith("/") else os.urandom(rng.randint(0, 2000))
            with archive.open(info, "w", force_zip64=force64) as entry:
                entry.write(data)
    image = buffer.getvalue()
    if rng.random() < 0.2:
        image = b"#!stub\n" * rng.randint(1, 50) + image
    return image


def mutate(image, rng):
    image = bytearray(image)
    end = image.rfind(b"PK\x05\x06")
    central = image.find(b"PK\x01\x02")
    for _ in range(rng.randint(1, 4)):
        end = min(end, len(image) - 1)
        central = min(central, end)
        choice = rng.random()
        if choice < 0.35 and central >= 0 and end > central:
            at = rng.randrange(central, end)
            image[at] = rng.randrange(256)
        elif choice < 0.6 and end >= 0 and image:
            at = rng.randrange(end, min(len(image), end + 22))
            image[at] = rng.choice([0, 1, 0xFF, rng.randrange(256)])
        elif choice < 0.7:
            del image[rng.randrange(len(image) + 1):]
        elif choice < 0.8:
            image += bytes(rng.choice([1, 21, 100, 70000]))
        elif choice < 0.9 and end >= 0:
            image += bytes(image[end:end + 22]) + os.urandom(rng.randint(0, 30))
        elif central >= 0:
            # A length field of a central record (name, extra or comment).
            at = central + rng.choice([28, 30, 32])
            if at + 2 <= len(image):
                image[at:at + 2] = struct.pack("<H", rng.choice([0, 1, 3, 0xFFFF, rng.randrange(65536)]))
    return bytes(image)


def listing(binary, path):
    run = subprocess.run([binary, "--list", path], capture_output=True, timeout=60)
    return run.returncode, run.stdout, run.stderr


def main():
    reference, new = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    kept = tempfile.mkdtemp(prefix="listing-differences-")
    differing = 0
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "case.zip")
        for number in range(count):
            image = base_zip(rng)
            if number % 3 != 0:
                image = mutate(image, rng)
            with open(path, "wb") as out:
                out.write(image)
            old, now = listing(reference, path), listing(new, path)
            if old != now:
                differing += 1
                keep = os.path.join(kept, "case%05d.zip" % number)
                with open(keep, "wb") as out:
                    out.write(image)
                print("%s: status %d -> %d, %d -> %d lines" % (keep, old[0], now[0], old[1].count(b"\n"),
                                                             now[1].count(b"\n")))
    print("%d ZIPs listed, %d differed (kept in %s)" % (count, differing, kept))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
