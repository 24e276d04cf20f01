#!/usr/bin/env python3
"""Who may include whom in the core, as the build sets it up.

Each target's probes are checked by one preprocessor run, with the include folders of that target
exactly as the build gives them: a header it must not reach must not be found (__has_include), and one
it must reach must be found and preprocess, its own includes with it. zip and mpq never reach each
other's headers, the modules reach no Qt, and the front ends reach only the public headers.
A quoted include in a core source may not climb out of its folder ("../") or name an absolute path,
which would get around the include folders.

Usage: layering_test.py CXX CORE_DIR TARGET=DIR|DIR|... ...
"""
import pathlib
import re
import subprocess
import sys
import tempfile

compiler, core = sys.argv[1], pathlib.Path(sys.argv[2])
include_dirs = {}
for argument in sys.argv[3:]:
    target, _, dirs = argument.partition("=")
    include_dirs[target] = [d for d in dirs.split("|") if d]

QT = "<QtCore/qglobal.h>"

# (target, include, reachable)
CASES = [
    ("ferrule_platform", '"platform/file_buffer.h"', True),
    ("ferrule_platform", '"ferrule/narrow_text.h"', True),
    ("ferrule_platform", '"ferrule/thread_start.h"', True),
    ("ferrule_platform", '"zip/zip_entry_reader.h"', False),
    ("ferrule_platform", '"mpq/mpq_writer.h"', False),
    ("ferrule_platform", '"ferrule/zip_catalogue.h"', False),
    ("ferrule_platform", QT, False),
    ("ferrule_zip", '"zip/zip_entry_reader.h"', True),
    ("ferrule_zip", '"ferrule/zip_catalogue.h"', True),
    ("ferrule_zip", '"platform/file_buffer.h"', True),
    ("ferrule_zip", '"mpq/mpq_writer.h"', False),
    ("ferrule_zip", '"mpq/mpq_format.h"', False),
    ("ferrule_zip", "<mpq/mpq_archive_builder.h>", False),
    ("ferrule_zip", '"mpq_writer.h"', False),
    ("ferrule_zip", '"ferrule/mpq_archive_builder.h"', False),
    ("ferrule_zip", '"ferrule/convert.h"', False),
    ("ferrule_zip", '"convert/entry_prefetcher.h"', False),
    ("ferrule_zip", QT, False),
    ("ferrule_mpq", '"mpq/mpq_writer.h"', True),
    ("ferrule_mpq", '"platform/atomic_file.h"', True),
    ("ferrule_mpq", '"ferrule/thread_start.h"', True),
    ("ferrule_zip", '"platform/unique_fd.h"', True),
    ("ferrule_mpq", '"zip/zip_entry_reader.h"', False),
    ("ferrule_mpq", '"zip/zip_source.h"', False),
    ("ferrule_mpq", '"zip_source.h"', False),
    ("ferrule_mpq", '"ferrule/zip_catalogue.h"', False),
    ("ferrule_mpq", '"ferrule/convert.h"', False),
    ("ferrule_mpq", QT, False),
    ("ferrule_convert", '"zip/zip_entry_reader.h"', True),
    ("ferrule_convert", '"mpq/mpq_writer.h"', True),
    ("ferrule_convert", '"ferrule/convert.h"', True),
    ("ferrule_convert", QT, False),
    ("ferrule-convert", '"ferrule/convert.h"', True),
    ("ferrule-convert", '"ferrule/version.h"', True),
    ("ferrule-convert", '"ferrule/thread_start.h"', True),
    ("ferrule-convert", '"mpq/mpq_archive_builder.h"', False),
    ("ferrule-convert", '"mpq/mpq_sink.h"', False),
    ("ferrule-convert", '"zip/zip_entry_reader.h"', False),
    ("ferrule-convert", '"platform/file_buffer.h"', False),
    ("ferrule-convert", '"platform/atomic_file.h"', False),
    ("ferrule-convert", '"convert/entry_prefetcher.h"', False),
    ("ferrule_ui", '"ferrule/convert.h"', True),
    ("ferrule_ui", '"ferrule/thread_start.h"', True),
    ("ferrule_ui", '"platform/thread_start.h"', False),
    ("ferrule_ui", '"mpq/mpq_archive_builder.h"', False),
    ("ferrule_ui", '"zip/zip_entry_reader.h"', False),
    ("ferrule_ui", '"platform/file_buffer.h"', False),
]

failures = []


MARK = re.compile(r"^ferrule_probe_(\d+) (found|missing)$", re.MULTILINE)


def probe(target, cases, folder):
    """Preprocesses one file holding every probe of `target`; returns the failures."""
    lines = []
    for number, (_, include, expected) in enumerate(cases):
        lines.append(f"#if __has_include({include})")
        lines.append(f"ferrule_probe_{number} found")
        if expected:
            lines.append(f"#include {include}")
        lines.append("#else")
        lines.append(f"ferrule_probe_{number} missing")
        lines.append("#endif")
    source = folder / "probe.cpp"
    source.write_text("\n".join(lines) + "\n")
    command = [compiler, "-std=c++20", "-E", "-P", str(source)]
    command += [f"-I{d}" for d in include_dirs[target]]
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        return [f"{target}: the headers it must reach do not preprocess:\n{run.stderr}"]
    found = {int(number): state == "found" for number, state in MARK.findall(run.stdout)}
    failures = []
    for number, (_, include, expected) in enumerate(cases):
        if found.get(number) != expected:
            failures.append(f"{target}: {include} is {'not ' if expected else ''}reachable")
    return failures


with tempfile.TemporaryDirectory() as temporary:
    folder = pathlib.Path(temporary)
    for target in dict.fromkeys(case[0] for case in CASES):
        if target not in include_dirs:
            continue  # the window is not built
        failures += probe(target, [case for case in CASES if case[0] == target], folder)

quoted = re.compile(r'^\s*#\s*include\s*"([^"]*)"', re.MULTILINE)
for source in sorted(core.rglob("*")):
    if source.suffix not in (".h", ".cpp", ".in"):
        continue
    for name in quoted.findall(source.read_text(errors="replace")):
        if name.startswith("/") or ".." in pathlib.PurePosixPath(name).parts:
            failures.append(f"{source.relative_to(core)}: #include \"{name}\" goes around the include folders")

for failure in failures:
    print("FAILED ", failure)
print(f"{len(CASES)} probes and the core's quoted includes checked, {len(failures)} failures")
sys.exit(1 if failures else 0)
