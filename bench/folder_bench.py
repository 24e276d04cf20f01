#!/usr/bin/env python3
"""A folder against a ZIP: ferrule-convert on the same 100,000 small files as a folder and as a ZIP.

    folder_bench.py BUILD_DIR WORK_DIR [--files N] [--runs N] [--game NAME]

Writes N small files (100,000 by default; 64 to 4,096 bytes of text-like data, 100 files a folder,
under 1,000 folders) into WORK_DIR/folder, once, and the same files into WORK_DIR/folder.zip (deflate
level 6, as ZIP tools write), then runs ferrule-convert on each alternately and prints the median wall
time, user and system CPU time of each, and the load average before the runs, since the machine may be
shared. Both archives are written with --force into WORK_DIR. The corpus is generated here and never
committed; WORK_DIR may be removed afterwards.
"""

import argparse
import os
import random
import resource
import statistics
import subprocess
import sys
import time
import zipfile

FIXED_DATE = (2020, 1, 1, 0, 0, 0)
WORDS = ("unit", "peon", "grunt", "footman", "tower", "farm", "mine", "gold", "lumber", "orc", "human",
         "attack", "move", "stop", "patrol", "hold", "build", "repair", "harvest", "return")


def make_corpus(work, count):
    folder = os.path.join(work, "folder")
    archive = os.path.join(work, "folder.zip")
    if os.path.isdir(folder) and os.path.isfile(archive):
        return folder, archive
    rng = random.Random(20261214)
    names = []
    for i in range(count):
        name = f"d{i // 100:04d}/file{i:06d}.txt"
        size = rng.randint(64, 4096)
        text = []
        length = 0
        while length < size:
            word = rng.choice(WORDS)
            text.append(word)
            length += len(word) + 1
        data = " ".join(text)[:size].encode()
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        names.append((name, data))
    # The ZIP holds the files in the order the folder gives them to a conversion: their names' bytes.
    names.sort(key=lambda item: item[0].replace("/", "\\").encode())
    tmp = archive + ".part"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for name, data in names:
            z.writestr(zipfile.ZipInfo(name, FIXED_DATE), data, compress_type=zipfile.ZIP_DEFLATED,
                       compresslevel=6)
    os.replace(tmp, archive)
    return folder, archive


def timed(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} ended with status {result.returncode}: {result.stderr.decode()}")
    return wall, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("work")
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--game", default="classic")
    options = parser.parse_args()
    program = os.path.join(options.build, "cli", "ferrule-convert")
    os.makedirs(options.work, exist_ok=True)
    folder, archive = make_corpus(options.work, options.files)
    inputs = {"folder": (folder, os.path.join(options.work, "from-folder.mpq")),
              "zip": (archive, os.path.join(options.work, "from-zip.mpq"))}
    times = {kind: [] for kind in inputs}
    print(f"load average before: {os.getloadavg()[0]:.2f}")
    for _ in range(options.runs):
        for kind, (source, target) in inputs.items():
            times[kind].append(timed([program, "-q", "--force", "--game", options.game, source, "-o", target]))
    print(f"{options.files} files, {options.game}, medians of {options.runs} alternating runs")
    print(f"{'input':8} {'wall s':>8} {'user s':>8} {'system s':>9}")
    for kind, runs in times.items():
        wall, user, system = (statistics.median(column) for column in zip(*runs))
        print(f"{kind:8} {wall:8.2f} {user:8.2f} {system:9.2f}")


if __name__ == "__main__":
    main()
