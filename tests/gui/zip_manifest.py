#!/usr/bin/env python3
"""zip_manifest.py ZIP OUTDIR: writes OUTDIR/manifest for mpq_check, naming what an MPQ archive converted
from ZIP must hold: every file entry (a name not ending in "/"), stored or deflated and not encrypted, that
Python's zipfile reads without error,
under its stored name bytes with "/" turned into "\\", except names longer than 256 bytes, the archive's
own names ("(listfile)", "(attributes)", "(signature)") and a name an earlier entry already took (MPQ names
ignore ASCII case). Each entry's content is written to OUTDIR/N.bin."""
import pathlib
import sys
import zipfile

RESERVED = {b"(listfile)", b"(attributes)", b"(signature)"}


def stored_name(info):
    # zipfile decodes names; the conversion keeps the stored bytes
    return info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")


def main():
    zip_path, out = sys.argv[1], pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    taken = set()
    lines = []
    with zipfile.ZipFile(zip_path) as archive:
        for number, info in enumerate(archive.infolist()):
            raw = stored_name(info)
            if raw.endswith(b"/") or len(raw) > 256:
                continue
            if info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED) or info.flag_bits & 0x1:
                continue
            name = raw.replace(b"/", b"\\")
            if name.lower() in RESERVED or name.upper() in taken:
                continue
            try:
                content = archive.read(info)
            except Exception:  # damaged: the conversion leaves it out too
                continue
            taken.add(name.upper())
            content_path = out / f"{number}.bin"
            content_path.write_bytes(content)
            lines.append(f"{name.hex()} {content_path}\n")
    (out / "manifest").write_text("".join(lines))
    print(len(lines))


if __name__ == "__main__":
    main()
