#!/usr/bin/env python3
"""ferrule-convert --list against ZIPs written by other tools.

For archives made by Info-ZIP's zip, Python's zipfile, Java's jar (when a JDK is installed) and
fastjar, the file count ferrule-convert reports must equal the count of non-folder names in the
tool's own listing. Unreadable inputs must give the error text and a non-zero status. Any sanitizer
report on standard error fails the check.

Usage: other_writers_test.py PATH_TO_FERRULE_CONVERT
"""
import os
import shutil
import subprocess
import sys
import zipfile

from check_tally import Tally, scratch_folder

tally = Tally()
check = tally.check
skip = tally.skip

ERROR_TEXT = "this is not a ZIP file, or it is damaged or cannot be read"
SANITIZER_MARKS = ("Sanitizer", "runtime error:")

convert = sys.argv[1]


def run_list(path):
    return subprocess.run([convert, "--list", str(path)], capture_output=True)


def file_count(names):
    return sum(1 for n in names if not n.endswith("/"))


def tool_listing(command):
    out = subprocess.run(command, capture_output=True, check=True).stdout
    return out.decode("utf-8", "surrogateescape").splitlines()


def check_count(what, archive, names):
    expected = file_count(names)
    r = run_list(archive)
    err = r.stderr.decode("utf-8", "replace")
    lines = r.stdout.split(b"\n")
    ok = (r.returncode == 0 and lines[-1] == b""
          and lines[-2] == f"Found ({expected}) files inside this ZIP.".encode()
          and len(lines) - 2 == expected
          and not any(m in err for m in SANITIZER_MARKS))
    check(f"{what}: {expected} files", ok,
          f"status {r.returncode}, last line {lines[-2:]!r}, stderr:\n{err}")


def make_tree(root):
    files = {
        "readme.txt": b"Ferrule\n" * 50,
        "maps/a.txt": b"map " * 1000,
        "maps/deep/b.bin": os.urandom(100_000),
        "empty.txt": b"",
        "with space.txt": b"x",
        "\u65e5\u672c.txt": b"utf-8 name",
    }
    for name, data in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    (root / "data").mkdir()


def info_zip(work, tree):
    zip_tool = shutil.which("zip")
    if not zip_tool:
        return skip("Info-ZIP zip is not installed")
    for flags, name in ((["-r"], "info.zip"), (["-r", "-0"], "info-stored.zip"), (["-r", "-D"], "info-nodirs.zip")):
        archive = work / name
        subprocess.run([zip_tool, "-q", *flags, str(archive), "."], cwd=tree, check=True)
        check_count(f"Info-ZIP zip {' '.join(flags)}", archive, tool_listing(["unzip", "-Z1", str(archive)]))
    # Forced ZIP64: the sizes stand in ZIP64 extra fields.
    archive = work / "info-zip64.zip"
    subprocess.run([zip_tool, "-q", "-r", "-fz", str(archive), "."], cwd=tree, check=True)
    check_count("Info-ZIP zip -fz", archive, tool_listing(["unzip", "-Z1", str(archive)]))
    # Streamed from standard input: sizes and CRC follow the data in a descriptor.
    archive = work / "info-stream.zip"
    subprocess.run([zip_tool, "-q", str(archive), "-"], input=b"streamed\n" * 100, check=True)
    check_count("Info-ZIP zip from a pipe", archive, tool_listing(["unzip", "-Z1", str(archive)]))


def python_zipfile(work, tree):
    archive = work / "python.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for path in sorted(tree.rglob("*")):
            z.write(path, path.relative_to(tree).as_posix())
        z.writestr(" spaced name.txt ", b"spaces around")
        info = zipfile.ZipInfo("commented.txt")
        info.comment = b"an entry comment"
        z.writestr(info, b"c", compress_type=zipfile.ZIP_STORED)
        z.writestr("x" * 300, b"long name")
        z.writestr("notes/ ", b"a file, though its name ends in a slash and a space")
        z.comment = b"archive comment"
    with zipfile.ZipFile(archive) as z:
        check_count("Python zipfile", archive, z.namelist())

    archive = work / "python-zip64.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for name in ("a.txt", "dir/b.txt"):
            with z.open(name, "w", force_zip64=True) as f:
                f.write(name.encode() * 100)
    with zipfile.ZipFile(archive) as z:
        check_count("Python zipfile, force_zip64", archive, z.namelist())

    # Past 65,535 entries the count lives in a ZIP64 end record.
    archive = work / "python-many.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
        for i in range(100_000):
            z.writestr(f"d{i // 1000}/" if i % 1000 == 0 else f"d{i // 1000}/f{i}", b"")
    with zipfile.ZipFile(archive) as z:
        check_count("Python zipfile, 100,000 entries", archive, z.namelist())


def java_jar(work, tree):
    tools = [(tool, shutil.which(tool)) for tool in ("jar", "fastjar")]
    tools = [(tool, path) for tool, path in tools if path]
    if not tools:
        return skip("neither jar nor fastjar is installed")
    for tool, path in tools:
        for flags in ("cf", "cf0"):
            archive = work / f"{tool}-{flags}.jar"
            subprocess.run([path, flags, str(archive), "-C", str(tree), "."], check=True)
            check_count(f"{tool} {flags}", archive, tool_listing([path, "tf", str(archive)]))


def unreadable(work):
    (work / "notes.txt").write_text("plain text, not an archive\n")
    (work / "empty.zip").write_bytes(b"")
    cases = {"a file that is not a ZIP": (work / "notes.txt", 4, ERROR_TEXT),
             "an empty file": (work / "empty.zip", 4, ERROR_TEXT),
             "a missing path": (work / "missing.zip", 3, "the ZIP file does not exist")}
    for what, (path, status, reason) in cases.items():
        r = run_list(path)
        err = r.stderr.decode("utf-8", "replace")
        text = f"ferrule-convert: {path}: {reason}\n"
        check(f"{what} gives its error text", r.returncode == status and err == text and r.stdout == b"",
              f"status {r.returncode}, stdout {r.stdout!r}, stderr:\n{err}")


def main():
    with scratch_folder() as work:
        tree = work / "tree"
        make_tree(tree)
        info_zip(work, tree)
        python_zipfile(work, tree)
        java_jar(work, tree)
        unreadable(work)
    return tally.summary()


if __name__ == "__main__":
    sys.exit(main())
