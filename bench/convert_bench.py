#!/usr/bin/env python3
"""ZIP to MPQ: ferrule-convert against the reference conversion through minizip and StormLib.

    convert_bench.py BUILD_DIR CORPUS_DIR [--runs N] [--game starcraft] [--corpora small,game,...]

Zips the corpora that make_corpus.py wrote into CORPUS_DIR/zips (once; deflate level 6, as ZIP tools
write), plus small100k.zip, the small-files corpus five times over under five folders (100,000
entries). Then, per ZIP, runs ferrule-convert and the reference converter alternately and prints the
median times, the speed-up, the archive sizes, ferrule-convert's median user and system CPU time and its
peak memory.

With --game starcraft, ferrule-convert writes the StarCraft format (PKWARE DCL implode, encrypted with
the fix key) and the reference converter has StormLib write the same with its own implode. The machine
may be shared: the reference's CPU time (user + system) is printed too, with the CPU-time ratio, and
the load average before each corpus.

For the classic format it also measures the floor: the CPU time that inflating every entry and
compressing every sector at level 9 take on one thread with nothing around them (bench/codec_floor),
divided by the cores. No conversion on this machine can be faster; "x floor" is ferrule-convert's time
over it, and "walk/floor" the largest speed-up over the walking reference that the floor leaves.

The reference conversion finds every entry again by name; minizip's name search walks the catalogue from
its start, so that conversion is quadratic and takes hours on 100,000 entries. It is therefore measured
in two parts: the whole conversion with entries reached by walking the catalogue (the same work without
the name search: a lower bound), and the mean time of a sample of name searches spread over the
catalogue, times the number of entries. Both speed-ups are printed: against the reference conversion
(lower bound plus searches) and against the lower bound alone.
"""

import os
import statistics
import subprocess
import sys
import time
import zipfile

FIXED_DATE = (2020, 1, 1, 0, 0, 0)


def write_zip(path, files):
    tmp = path + ".part"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=6, allowZip64=True) as z:
        for name, source in files:
            info = zipfile.ZipInfo(name, FIXED_DATE)
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(source, "rb") as f:
                z.writestr(info, f.read(), compresslevel=6)
    os.replace(tmp, path)


def corpus_files(root):
    out = []
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            full = os.path.join(folder, name)
            out.append((os.path.relpath(full, root).replace(os.sep, "/"), full))
    return out


def make_zips(corpus):
    zips = os.path.join(corpus, "zips")
    os.makedirs(zips, exist_ok=True)
    made = {}
    for kind in ("small", "game", "large"):
        path = os.path.join(zips, kind + ".zip")
        if not os.path.exists(path):
            print(f"zipping {kind} ...", flush=True)
            write_zip(path, corpus_files(os.path.join(corpus, kind)))
        made[kind] = path
    path = os.path.join(zips, "small100k.zip")
    if not os.path.exists(path):
        print("zipping small100k ...", flush=True)
        small = corpus_files(os.path.join(corpus, "small"))
        write_zip(path, [(f"copy{k}/{name}", src) for k in range(5) for name, src in small])
    made["small100k"] = path
    return made


def run(command, scratch):
    """Runs a command; returns (seconds, peak resident MiB, user CPU seconds, system CPU seconds).

    The peak and CPU times come from /usr/bin/time: a child forked from this process would count this
    process's own memory in its peak until it execs.
    """
    report = os.path.join(scratch, "time.txt")
    start = time.perf_counter()
    status = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", report] + command,
                            stdout=subprocess.DEVNULL).returncode
    seconds = time.perf_counter() - start
    if status not in (0, 1):
        sys.exit(f"failed ({status}): {' '.join(command)}")
    with open(report) as f:
        peak, user, system = f.read().split()[-3:]
        return seconds, int(peak) / 1024.0, float(user), float(system)


def codec_floor(build, zip_path):
    """CPU seconds that inflating and compressing alone take, on one thread."""
    out = subprocess.run([os.path.join(build, "bench", "codec_floor"), zip_path], check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[0]) + float(out[1])


def floor_columns(floors, our_t, walk_t):
    if not floors:
        return f"{'-':>7} {'-':>7} {'-':>10}"
    floor = statistics.median(floors)
    return f"{floor:7.2f} {our_t / floor:7.2f} {walk_t / floor:10.2f}"


def zip_facts(path):
    with zipfile.ZipFile(path) as z:
        files = [i for i in z.infolist() if not i.filename.endswith("/")]
    return len(files), max(i.file_size for i in files)


def main():
    args = sys.argv[1:]
    runs = 3
    game = None
    kinds = ["small", "small100k", "game", "large"]
    if "--runs" in args:
        k = args.index("--runs")
        runs = int(args[k + 1])
        del args[k:k + 2]
    if "--game" in args:
        k = args.index("--game")
        game = args[k + 1]
        del args[k:k + 2]
        if game != "starcraft":
            sys.exit("--game: only starcraft has a reference to compare with")
    if "--corpora" in args:
        k = args.index("--corpora")
        kinds = args[k + 1].split(",")
        del args[k:k + 2]
    if len(args) != 2:
        sys.exit(__doc__)
    build, corpus = args
    ours = [os.path.join(build, "cli", "ferrule-convert")] + (["--game", game] if game else [])
    reference = os.path.join(build, "bench", "reference_convert")
    ref_options = ["--pkware"] if game else []
    out = os.path.join(build, "convert-out")
    os.makedirs(out, exist_ok=True)
    zips = make_zips(corpus)

    print(f"format: {game or 'classic'}; load average before the runs: {os.getloadavg()[0]:.2f}")
    print(f"\n{'corpus':10} {'files':>7} {'ours s':>8} {'ref s':>10} {'x':>6}  "
          f"{'walk s':>8} {'x':>5}  {'size ratio':>10}  {'user s':>7} {'sys s':>6} {'ref cpu s':>9} "
          f"{'cpu x':>5}  {'peak MiB':>9} {'bound MiB':>9}  {'floor s':>7} {'x floor':>7} {'walk/floor':>10}  "
          f"{'load':>5}")
    cores = os.cpu_count() or 1
    per_entry = {}
    for kind in kinds:
        zip_path = zips[kind]
        files, largest = zip_facts(zip_path)
        load = os.getloadavg()[0]
        our_mpq = os.path.join(out, kind + ".ours.mpq")
        ref_mpq = os.path.join(out, kind + ".ref.mpq")
        our_times, ref_times, peaks, users, systems, ref_cpus, floors = [], [], [], [], [], [], []
        for _ in range(runs):
            if not game:
                floors.append(codec_floor(build, zip_path) / cores)
            seconds, peak, user, system = run(ours + ["-q", "-f", zip_path, "-o", our_mpq], out)
            our_times.append(seconds)
            peaks.append(peak)
            users.append(user)
            systems.append(system)
            seconds, _, user, system = run([reference, "--sequential"] + ref_options + [zip_path, ref_mpq], out)
            ref_times.append(seconds)
            ref_cpus.append(user + system)
        samples = 200 if files <= 20000 else 60
        lookup = float(subprocess.run([reference, "--sample-lookups", str(samples), zip_path, ref_mpq],
                                      check=True, capture_output=True, text=True).stdout)
        our_t = statistics.median(our_times)
        walk_t = statistics.median(ref_times)
        reference_t = walk_t + lookup * files
        size_ratio = os.path.getsize(our_mpq) / os.path.getsize(ref_mpq)
        # An entry being added and one read ahead, each whole only below the size from which entries
        # are streamed (64 MiB, kStreamedFrom), and the threads' own memory.
        bound = 2 * min(largest, 64 * 2**20) / 2**20 + 64
        per_entry[kind] = our_t / files
        user_t = statistics.median(users)
        system_t = statistics.median(systems)
        ref_cpu = statistics.median(ref_cpus)
        print(f"{kind:10} {files:7d} {our_t:8.2f} {reference_t:10.1f} {reference_t / our_t:6.1f}  "
              f"{walk_t:8.2f} {walk_t / our_t:5.2f}  {size_ratio:10.4f}  "
              f"{user_t:7.2f} {system_t:6.2f} {ref_cpu:9.2f} {ref_cpu / (user_t + system_t):5.2f}  "
              f"{max(peaks):9.1f} {bound:9.1f}  {floor_columns(floors, our_t, walk_t)}  {load:5.1f}", flush=True)
    if "small" in per_entry and "small100k" in per_entry:
        print(f"\ntime per entry, 100,000 entries against 20,000: "
              f"{per_entry['small100k'] / per_entry['small']:.2f} times")


if __name__ == "__main__":
    main()
