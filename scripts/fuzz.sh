#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, clang) and runs each one for SECONDS seconds (default 60),
# starting from seed ZIPs made here with Python's zipfile (and, for the MPQ reader, seed archives our writer
# makes through mpq_seed_writer). Exits non-zero as soon as a target crashes,
# times out, runs out of memory or trips a sanitizer; the input that did it is left in build/fuzz/run/.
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

for target in build/fuzz/tests/fuzz/*_fuzzer; do
  name=$(basename "$target")
  corpus=$run/corpus/$name
  mkdir -p "$corpus"
  # The MPQ reader reads archives, not ZIPs: its own seeds, and no ZIP dictionary.
  target_seeds=$seeds
  dict=(-dict=tests/fuzz/zip.dict)
  if [[ $name == mpq_reader_fuzzer ]]; then
    target_seeds=$mpq_seeds
    dict=()
  fi
  # No input of a few kilobytes may make the conversion ask for a quarter of a gigabyte at once: a size or
  # count believed from the input shows up here as a crash, with the input that did it.
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 -print_final_stats=1
           -artifact_prefix="$run/artifacts/$name-" "${dict[@]}")
  echo "== fuzzing $name for ${seconds}s"
  "$target" "${options[@]}" "$corpus" "$target_seeds"
done
