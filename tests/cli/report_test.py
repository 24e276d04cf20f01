#!/usr/bin/env python3
"""ferrule-convert --report FILE, read as a script reads it.

Converts a ZIP made with Python's zipfile (stored and deflated files, a file of several sectors, a name
taken twice, a reserved name, a damaged entry, names to escape, a name that is not UTF-8, a folder)
with --report, loads the report with Python's json from strict UTF-8, and checks it against the ZIP as
zipfile reads it and against the archive as StormLib reads it (storm_listing): every file entry in
order with its names, sizes, CRC-32 and what became of it; each added file's block flags, sizes and
content; the hash table. Then a batch of three ZIPs, one converted, one refused because its archive
exists and one missing, gives one report with the three conversions; a report path that names a ZIP or
the archive, or an existing file without --force, is refused before anything is converted; a report that
cannot be written is an error with its reason, the archive written.

Usage: report_test.py PATH_TO_FERRULE_CONVERT PATH_TO_STORM_LISTING
"""
import io
import json
import subprocess
import sys
import warnings
import zipfile

from check_tally import Tally, scratch_folder

tally = Tally()
check = tally.check

warnings.filterwarnings("ignore", "Duplicate name")

convert, storm_listing = sys.argv[1], sys.argv[2]

# Block flags of the archive format.
IMPLODE, COMPRESS, ENCRYPTED, FIX_KEY, EXISTS = 0x100, 0x200, 0x10000, 0x20000, 0x80000000
FLAG_NAMES = [(IMPLODE, "implode"), (COMPRESS, "compress"), (ENCRYPTED, "encrypted"), (FIX_KEY, "fix-key"),
              (EXISTS, "exists")]


def run(*arguments):
    return subprocess.run([convert, "--quiet", *map(str, arguments)], capture_output=True)


def load_report(path):
    """The report as a script loads it: strict UTF-8, then strict JSON."""
    return json.loads(path.read_bytes().decode("utf-8"), parse_constant=lambda name: 1 / 0)


def make_zip(path):
    """The fixture, and what each file entry is expected to become (None: added)."""
    entries = [
        ("docs/a.txt", b'hello "world"\r\n' * 100, zipfile.ZIP_DEFLATED, None),
        ("maps/", b"", zipfile.ZIP_STORED, None),
        ("maps/big.bin", bytes((i * 7919) % 251 for i in range(10000)), zipfile.ZIP_STORED, None),
        ("intro.smk", b"smacker " * 300, zipfile.ZIP_DEFLATED, None),
        ("(listfile)", b"a name of the archive's own", zipfile.ZIP_DEFLATED, "reserved-name"),
        ("DOCS/A.TXT", b"a name taken twice", zipfile.ZIP_DEFLATED, "duplicate-name"),
        ("bad-crc.txt", b"its data is damaged in the ZIP", zipfile.ZIP_STORED, "checksum-mismatch"),
        ('we"ird\\tab\t.txt', b"a name to escape", zipfile.ZIP_DEFLATED, None),
        ("bad_X.txt", b"a name that is not UTF-8", zipfile.ZIP_DEFLATED, None),
        ("empty.txt", b"", zipfile.ZIP_STORED, None),
    ]
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data, method, _ in entries:
            info = zipfile.ZipInfo(name, date_time=(2021, 5, 6, 7, 8, 10))
            info.compress_type = method
            z.writestr(info, data)
    raw = bytearray(buffer.getvalue())
    # A byte of the stored data changed, the CRC-32 left as it was.
    at = raw.index(b"its data is damaged")
    raw[at] ^= 0x20
    # The name's "X" as 0xFF in both headers: no UTF-8, and no flag that says UTF-8.
    path.write_bytes(bytes(raw).replace(b"bad_X.txt", b"bad_\xff.txt"))
    expected = {}
    for name, _, _, code in entries:
        if not name.endswith("/"):
            expected[name.replace("bad_X", "bad_\xff").encode("latin-1")] = code
    return expected


def raw_name(info):
    """The bytes of the name the ZIP stores."""
    return info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")


def name_bytes(entry, field):
    """The bytes a report gives for a name: its ...Hex field where it has one, else its UTF-8."""
    if field + "Hex" in entry:
        return bytes.fromhex(entry[field + "Hex"])
    return entry[field].encode("utf-8")


def storm(archive):
    """The archive as StormLib reads it: the hash table size, and per name (bytes) flags, size, size in
    the archive and the CRC-32 of the content."""
    result = subprocess.run([storm_listing, str(archive)], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(result.stderr)
    lines = result.stdout.splitlines()
    hash_table = int(lines[0].split()[1])
    files = {}
    for line in lines[1:]:
        name, flags, size, stored, crc = line.split()
        files[bytes.fromhex(name)] = (int(flags), int(size), int(stored), int(crc))
    return hash_table, files


def check_conversion(what, conversion, zip_path, archive, game, expected, compression_of):
    """A conversion that wrote its archive, against the ZIP and against the archive."""
    with zipfile.ZipFile(zip_path) as z:
        infos = [info for info in z.infolist() if not info.orig_filename.endswith("/")]
    entries = conversion["entries"]
    check(f"{what}: zip, archive, format, status", conversion["zip"] == str(zip_path)
          and conversion["archive"] == str(archive) and conversion["format"] == game
          and conversion["status"] == 1 and conversion["archiveWritten"] is True, conversion)
    check(f"{what}: one entry per file entry of the ZIP, in order",
          conversion["filesInZip"] == len(infos) == len(entries)
          and [e["index"] for e in entries] == list(range(len(infos)))
          and [name_bytes(e, "zipName") for e in entries] == [raw_name(i) for i in infos],
          [e["zipName"] for e in entries])
    check(f"{what}: sizes in the ZIP and CRC-32 are the ZIP's",
          all(e["sizeInZip"] == i.compress_size and e["size"] == i.file_size and e["crc32"] == i.CRC
              for e, i in zip(entries, infos)))
    check(f"{what}: archived names have \\ for /",
          all(name_bytes(e, "archivedName") == name_bytes(e, "zipName").replace(b"/", b"\\") for e in entries))
    codes = {name_bytes(e, "zipName"): e["reasonCode"] for e in entries}
    check(f"{what}: added or skipped with the reason expected", codes == expected, codes)
    added = [e for e in entries if e["result"] == "added"]
    skipped = [e for e in entries if e["result"] != "added"]
    check(f"{what}: counts", conversion["filesAdded"] == len(added)
          and conversion["filesSkipped"] == len(skipped) and len(added) + len(skipped) == len(entries))
    check(f"{what}: a skipped entry has its reason and nothing of the archive",
          all(e["reasonCode"] and e["result"] and e["compression"] is None and e["flags"] is None
              and e["sizeInArchive"] is None for e in skipped), skipped)
    duplicate = [e for e in entries if e["reasonCode"] == "duplicate-name"]
    check(f"{what}: a name taken twice names the earlier file",
          [e["clashesWith"] for e in duplicate] == ["docs/a.txt"], duplicate)
    check(f"{what}: the read-back ran and passed", conversion["verification"]
          == {"requested": True, "result": "verified", "firstDiffering": None}, conversion["verification"])
    # The ZIP holds no war3map.w3i: a map gets no map header, and the report says why.
    note = "no map header: the ZIP holds no war3map.w3i" if game == "war3map" else None
    check(f"{what}: the map header's note", conversion["mapHeaderNote"] == note, conversion["mapHeaderNote"])

    hash_table, files = storm(archive)
    check(f"{what}: hash table size as StormLib reads it", conversion["hashTableSize"] == hash_table,
          f"{conversion['hashTableSize']} != {hash_table}")
    own = {b"(listfile)", b"(attributes)"}
    check(f"{what}: the archive holds exactly the files added",
          sorted(k for k in files if k not in own) == sorted(name_bytes(e, "archivedName") for e in added),
          f"{sorted(files)}")
    for e in added:
        name = name_bytes(e, "archivedName")
        flags, size, stored, crc = files.get(name, (None, None, None, None))
        names = [n for bit, n in FLAG_NAMES if e["flags"] & bit]
        check(f"{what}: {name!r}: flags {e['flags']:#x}, {e['compression']}, sizes and CRC-32 as StormLib reads them",
              e["flags"] == flags and e["flagNames"] == names and e["sizeInArchive"] == stored
              and e["size"] == size and e["crc32"] == crc and e["compression"] == compression_of(name, size),
              f"report {e} StormLib {(flags, size, stored, crc)}")


def starcraft_compression(name, size):
    return "stored" if name.endswith(b".smk") else "pkware"


def diablo_compression(name, size):
    return "stored" if name.endswith(b".smk") else "implode"


def zlib_compression(name, size):
    return "zlib"


def one_conversion(work):
    zip_path = work / "fixture.zip"
    expected = make_zip(zip_path)
    for game, compression_of in [("starcraft", starcraft_compression), ("classic", zlib_compression),
                                 ("war3map", zlib_compression)]:
        archive = work / f"{game}.mpq"
        report = work / f"{game}.json"
        result = run("--game", game, "--report", report, zip_path, "-o", archive)
        check(f"{game}: status 1, some files skipped", result.returncode == 1, result.stderr.decode())
        document = load_report(report)
        check(f"{game}: the run's report", document["reportVersion"] == 1 and document["status"] == 1
              and document["program"].startswith("Ferrule ") and len(document["conversions"]) == 1, document)
        check_conversion(game, document["conversions"][0], zip_path, archive, game, expected, compression_of)
    return zip_path, expected


def batch(work, zip_path, expected):
    """Three ZIPs in one run: one converted, one whose archive exists, one missing; one report."""
    folder = work / "batch"
    folder.mkdir()
    first = folder / "first.zip"
    first.write_bytes(zip_path.read_bytes())
    taken = folder / "taken.zip"
    taken.write_bytes(zip_path.read_bytes())
    (folder / "taken.mpq").write_bytes(b"an earlier file")
    missing = folder / "missing.zip"
    report = folder / "batch.json"
    result = run("--game", "diablo", "--no-verify", "--report", report, first, taken, missing)
    check("batch: the highest status, 5", result.returncode == 5, result.stderr.decode())
    document = load_report(report)
    conversions = document["conversions"]
    check("batch: one report, a conversion per ZIP in order", document["status"] == 5
          and [c["zip"] for c in conversions] == [str(first), str(taken), str(missing)]
          and [c["status"] for c in conversions] == [1, 5, 3], conversions)
    converted = dict(conversions[0])
    check("batch: --no-verify is told", converted["verification"]
          == {"requested": False, "result": "not-run", "firstDiffering": None}, converted["verification"])
    converted["verification"] = {"requested": True, "result": "verified", "firstDiffering": None}
    check_conversion("diablo", converted, first, folder / "first.mpq", "diablo", expected, diablo_compression)
    refused = conversions[1]
    check("batch: a refused conversion lists its entries as not reached",
          refused["archiveWritten"] is False and refused["hashTableSize"] is None
          and refused["filesAdded"] is None and refused["filesInZip"] == len(expected)
          and all(e["reasonCode"] == "not-reached" and e["sizeInArchive"] is None for e in refused["entries"])
          and (folder / "taken.mpq").read_bytes() == b"an earlier file", refused)
    gone = conversions[2]
    check("batch: a missing ZIP has no entries", gone["entries"] is None and gone["filesInZip"] is None
          and gone["archiveWritten"] is False, gone)


def refusals(work, zip_path):
    """Report paths refused before anything is converted, and a report that cannot be written."""
    folder = work / "refusals"
    folder.mkdir()
    zip_copy = folder / "data.zip"
    zip_copy.write_bytes(zip_path.read_bytes())
    zip_bytes = zip_copy.read_bytes()
    existing = folder / "old.json"
    existing.write_bytes(b"kept")
    cases = [
        ("the ZIP itself", ["--force", "--report", zip_copy, zip_copy], 2),
        ("the ZIP by another spelling", ["--force", "--report", f"{folder}/./data.zip", zip_copy], 2),
        ("the archive", ["--report", folder / "out.mpq", zip_copy, "-o", folder / "out.mpq"], 2),
        ("the proposed archive", ["--report", folder / "data.mpq", zip_copy], 2),
        ("an existing file without --force", ["--report", existing, zip_copy], 5),
        ("a folder", ["--force", "--report", folder, zip_copy], 6),
    ]
    for what, arguments, status in cases:
        result = run(*arguments)
        check(f"report refused: {what}: status {status}, nothing written",
              result.returncode == status and zip_copy.read_bytes() == zip_bytes
              and existing.read_bytes() == b"kept"
              and sorted(p.name for p in folder.iterdir()) == ["data.zip", "old.json"],
              f"{result.returncode} {result.stderr.decode()}")
    # A symbolic link to nothing that leads to where the archive will be: refused before the run as the
    # archive's own path is, with or without --force, not after the archive was written.
    link = folder / "to-archive.json"
    link.symlink_to("data.mpq")
    for force in ([], ["--force"]):
        result = run(*force, "--report", link, zip_copy)
        err = result.stderr.decode()
        check(f"report refused: a link to the archive not written yet {force}: status 2, nothing converted",
              result.returncode == 2 and "the report would replace the archive" in err
              and not (folder / "data.mpq").exists() and link.is_symlink()
              and sorted(p.name for p in folder.iterdir()) == ["data.zip", "old.json", "to-archive.json"],
              f"{result.returncode} {err}")
    link.unlink()
    result = run("--force", "--report", existing, zip_copy)
    check("an existing report is replaced with --force", result.returncode == 1
          and load_report(existing)["status"] == 1, result.stderr.decode())
    result = run("--force", "--report", folder / "no" / "such" / "r.json", zip_copy)
    err = result.stderr.decode()
    check("a report that cannot be written: status 7 with the reason, the archive written",
          result.returncode == 7 and "the report could not be written: No such file or directory" in err
          and (folder / "data.mpq").exists(), f"{result.returncode} {err}")


def main():
    with scratch_folder() as work:
        zip_path, expected = one_conversion(work)
        batch(work, zip_path, expected)
        refusals(work, zip_path)
    return tally.summary()


if __name__ == "__main__":
    sys.exit(main())
