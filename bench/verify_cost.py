#!/usr/bin/env python3
"""What reading the archive back costs: ferrule-convert with and without --no-verify.

    verify_cost.py BUILD_DIR CORPUS_DIR [--runs N] [--corpora small,game,large] [ferrule-convert options]

Converts each ZIP that convert_bench.py wrote into CORPUS_DIR/zips (it zips the corpora first when they
are missing), alternating a run without the read-back and one with it, and prints for each the median
wall time, the cost of the read-back as a share of the time without it, the median CPU time (user +
system) of each and the load average: on a shared machine the CPU time tells what the wall time cannot.
"floor" is what inflating every compressed sector once costs on its own (bench/codec_floor's third
number), as a share of the CPU time without the read-back: no read-back that decodes every byte with
libdeflate can cost less. It is measured for the classic format's zlib sectors only.
Options after the known ones go to ferrule-convert (--game starcraft, --attributes).
"""

import os
import resource
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from convert_bench import make_zips  # noqa: E402


def timed(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    status = subprocess.run(command, stdout=subprocess.DEVNULL).returncode
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
    if status != 0:
        sys.exit(f"status {status}: {' '.join(command)}")
    return wall, cpu


def main():
    args = sys.argv[1:]
    build, corpus = args[0], args[1]
    runs, corpora, extra = 3, ["small", "game", "large"], []
    rest = args[2:]
    while rest:
        if rest[0] == "--runs":
            runs, rest = int(rest[1]), rest[2:]
        elif rest[0] == "--corpora":
            corpora, rest = rest[1].split(","), rest[2:]
        else:
            extra, rest = extra + [rest[0]], rest[1:]
    zips = make_zips(corpus)
    binary = os.path.join(build, "cli", "ferrule-convert")
    out = os.path.join(build, "verify-cost")
    os.makedirs(out, exist_ok=True)
    print(f"{'corpus':8} {'without':>9} {'with':>9} {'cost':>7}   {'cpu without':>11} {'cpu with':>9} {'cost':>7}"
          f"   {'floor':>6}   load")
    for kind in corpora:
        wall = {True: [], False: []}
        cpu = {True: [], False: []}
        target = os.path.join(out, kind + ".mpq")
        for _ in range(runs):
            for verify in (False, True):
                if os.path.exists(target):
                    os.remove(target)
                command = [binary, "--quiet"] + extra + ([] if verify else ["--no-verify"]) + [zips[kind], "-o", target]
                w, c = timed(command)
                wall[verify].append(w)
                cpu[verify].append(c)
        w0, w1 = statistics.median(wall[False]), statistics.median(wall[True])
        c0, c1 = statistics.median(cpu[False]), statistics.median(cpu[True])
        floor = "-"
        if not extra:
            floor_cpu = float(subprocess.run([os.path.join(build, "bench", "codec_floor"), zips[kind]], check=True,
                                             capture_output=True, text=True).stdout.split()[2])
            floor = f"{100 * floor_cpu / c0:+5.1f}%"
        print(f"{kind:8} {w0:8.2f}s {w1:8.2f}s {100 * (w1 / w0 - 1):+6.1f}%   {c0:10.2f}s {c1:8.2f}s {100 * (c1 / c0 - 1):+6.1f}%"
              f"   {floor:>6}   {os.getloadavg()[0]:.1f}", flush=True)


if __name__ == "__main__":
    main()
