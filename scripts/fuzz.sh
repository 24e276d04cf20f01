#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, clang) and runs each one for SECONDS seconds (default 60),
# starting from seed ZIPs made here with Python's zipfile (and, for the MPQ reader, seed archives our writer
# makes through mpq_seed_writer). As many targets run at once as there are cores, each on one core of its
# own, so each gets the whole of its SECONDS; the output of each is shown whole when it ends. Exits non-zero
# as soon as a target crashes, times out, runs out of memory or trips a sanitizer (the targets still
# running are stopped); the input that did it is left in build/fuzz/run/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

run=build/fuzz/run
seeds=$run/seeds
rm -rf "$seeds"
mkdir -p "$seeds" "$run/artifacts"
python3 - "$seeds" <<'PY'
import io, pathlib, sys, zipfile

out = pathlib.Path(sys.argv[1])

def archive(name, entries, comment=b"", method=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as z:
        for entry_name, data, entry_comment in entries:
            info = zipfile.ZipInfo(entry_name)
            info.comment = entry_comment
            info.compress_type = method
            z.writestr(info, data)
        z.comment = comment
    (out / name).write_bytes(buffer.getvalue())

archive("empty.zip", [])
archive("one.zip", [("a.txt", b"hello", b"")])
archive("folders.zip", [("docs/", b"", b""), ("docs/a.txt", b"text " * 20, b"note"), ("b.bin", bytes(range(256)), b"")])
archive("stored.zip", [(" x.txt ", b"spaces", b""), ("y" * 300, b"long", b"c" * 300)], b"archive comment",
        zipfile.ZIP_STORED)
archive("names.zip", [("caf\u00e9.txt", b"1", b""), ("\u65e5\u672c.txt", b"2", b""), ("a\\", b"3", b"")])
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w") as z:
    with z.open("big.bin", "w", force_zip64=True) as f:
        f.write(b"z" * 1000)
(out / "zip64.zip").write_bytes(buffer.getvalue())
(out / "stub.zip").write_bytes(b"MZ stub " + (out / "folders.zip").read_bytes())
PY

mpq_seeds=$run/mpq-seeds
rm -rf "$mpq_seeds"
mkdir -p "$mpq_seeds"
build/fuzz/tests/fuzz/mpq_seed_writer "$mpq_seeds"

logs=$run/logs
rm -rf "$logs"
mkdir -p "$logs"

# Runs one target to its end, its output in its log.
fuzz_target() {
  local target=$1 name
  name=$(basename "$target")
  local corpus=$run/corpus/$name
  mkdir -p "$corpus"
  # The MPQ reader reads archives, not ZIPs: its own seeds, and no ZIP dictionary.
  local target_seeds=$seeds
  local dict=(-dict=tests/fuzz/zip.dict)
  if [[ $name == mpq_reader_fuzzer ]]; then
    target_seeds=$mpq_seeds
    dict=()
  fi
  # No input of a few kilobytes may make the conversion ask for a quarter of a gigabyte at once: a size or
  # count believed from the input shows up here as a crash, with the input that did it.
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256
                 -print_final_stats=1 -artifact_prefix="$run/artifacts/$name-" "${dict[@]}")
  exec "$target" "${options[@]}" "$corpus" "$target_seeds" >"$logs/$name.log" 2>&1
}

declare -A running=()  # pid -> target name
stop_running() {
  local pid
  for pid in "${!running[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_running EXIT

# Waits for the next target to end, shows its output, and stops everything if it failed.
collect_one() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  local name=${running[$pid]}
  unset "running[$pid]"
  echo "== $name (${seconds}s):"
  cat "$logs/$name.log"
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $name ended with status $status; the input that did it is in $run/artifacts/" >&2
    exit "$status"
  fi
}

at_once=$(nproc)
for target in build/fuzz/tests/fuzz/*_fuzzer; do
  while [ "${#running[@]}" -ge "$at_once" ]; do collect_one; done
  echo "== fuzzing $(basename "$target") for ${seconds}s"
  fuzz_target "$target" &
  running[$!]=$(basename "$target")
done
while [ "${#running[@]}" -gt 0 ]; do collect_one; done
