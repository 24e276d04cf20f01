#!/usr/bin/env python3
"""A byte of the archive changed from outside the program while ferrule-convert writes it.

The run is held, not timed: ferrule-convert prints a line per file on standard error when that is no
terminal, and this test holds the read end of that pipe, made small, unread. So the conversion cannot
get past a known file before the test lets it, however fast or slow the machine. While it is held
(and stopped with SIGSTOP for the change), one byte well inside the first file's data in the temporary
file beside the target is changed, or the file is cut short there; then the pipe is drained and the
run goes on.

With the read-back: status 10, the message names that file, the earlier archive stays byte for byte and
no temporary file is left. With --no-verify the same change goes unnoticed and the archive takes the
name, which shows that the change landed in the archive.

A copy of the temporary file with 16 bytes changed, moved over its name while the run is held, is not the
file the run writes and reads back: it never takes the target's name, with the read-back or without.
The run fails with status 7, the earlier archive stays and nothing is left behind.

Usage: changed_while_written_test.py PATH_TO_FERRULE_CONVERT
"""
import fcntl
import os
import pathlib
import random
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

from check_tally import Tally

tally = Tally()
check = tally.check

convert = sys.argv[1]

EARLIER = b"the user's earlier archive, which a failed run must leave as it is"
BIG = 4 << 20  # the first file: its data lies from a few KiB into the archive to past 4 MiB
CHANGED_AT = 2 << 20  # well inside the first file's data; the header at 0 is written again at the end
ON_DISK = 8 << 20  # the temporary file holds this much before the byte is changed
FILES = 30  # files of 1 MiB after the first, named long so that a few lines fill the pipe
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)


def write_zip(path):
    rng = random.Random(7)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        # Random bytes: no sector compresses, so the archive grows as fast as files are added.
        z.writestr("big.bin", rng.randbytes(BIG))
        for i in range(FILES):
            z.writestr(f"folder/{i:03d}-" + "n" * 200 + ".bin", rng.randbytes(1 << 20))


def temporaries(folder):
    """The temporary files of runs in `folder`, each in the folder of its own a run makes there."""
    return sorted(folder.glob(".ferrule-*/.ferrule-*.tmp"))


def leftovers(folder):
    """Whatever a run left in `folder` of its temporary files and their folders."""
    return sorted(p.name for p in folder.iterdir() if p.name.startswith(".ferrule-"))


def flip_byte(temporary):
    with open(temporary, "r+b") as f:
        f.seek(CHANGED_AT)
        byte = f.read(1)
        f.seek(CHANGED_AT)
        f.write(bytes([byte[0] ^ 0x20]))


def cut_short(temporary):
    os.truncate(temporary, CHANGED_AT)


def swap_for_changed_copy(temporary):
    copy = temporary.with_name("copy")
    data = bytearray(temporary.read_bytes())
    for i in range(CHANGED_AT, CHANGED_AT + 16):
        data[i] ^= 0x20
    copy.write_bytes(data)
    os.replace(copy, temporary)


def run_changed(folder, zip_path, target, verify, change=flip_byte):
    """Runs the conversion, makes `change` to its temporary file while it is held, and returns its
    status, standard output and standard error, or None when the file never grew as far."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
    args = [convert, "--force", str(zip_path), "-o", str(target)]
    if not verify:
        args.insert(1, "--no-verify")
    child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=write_end)
    os.close(write_end)
    try:
        # The child cannot pass the line that fills the pipe: some 16 files of 1 MiB after the first, far
        # past ON_DISK however many sectors its threads hold in flight. The deadline only turns a hang
        # into a failure.
        deadline = time.monotonic() + 120
        temporary = None
        while time.monotonic() < deadline:
            found = temporaries(folder)
            if found and found[0].stat().st_size >= ON_DISK:
                temporary = found[0]
                break
            if child.poll() is not None:
                break
            time.sleep(0.01)
        if temporary is None:
            return None
        os.kill(child.pid, signal.SIGSTOP)
        change(temporary)
        os.kill(child.pid, signal.SIGCONT)
    except BaseException:
        child.kill()
        raise
    finally:
        # Drained from here on: the run goes on to its end.
        with os.fdopen(read_end, "rb") as err_pipe:
            err = err_pipe.read()
        out = child.stdout.read()
        child.wait()
    return child.returncode, out.decode(errors="replace"), err.decode(errors="replace")


with tempfile.TemporaryDirectory() as scratch:
    folder = pathlib.Path(scratch)
    zip_path = folder / "data.zip"
    target = folder / "data.mpq"
    write_zip(zip_path)

    target.write_bytes(EARLIER)
    result = run_changed(folder, zip_path, target, verify=True)
    check("the temporary file grew past the byte to change while the run was held", result is not None)
    if result is not None:
        status, out, err = result
        check("a byte changed while the archive is written ends the run with status 10", status == 10,
              f"status {status}\n{out}{err}")
        expected = (f"ferrule-convert: {target}: the archive did not read back as written: big.bin differed; "
                    "it was not put in place and any earlier file there is unchanged")
        check("the message names the file whose data was changed", expected in err, err[-2000:])
        check("the earlier archive is byte for byte as it was", target.read_bytes() == EARLIER)
        check("no temporary file is left", not leftovers(folder), str(leftovers(folder)))
        check("the summary does not claim the archive was written", "files were added" not in out, out)

    # Cut short by another program: what the run writes next lands past a hole of zeros, which reads
    # back as the first file's data.
    target.write_bytes(EARLIER)
    result = run_changed(folder, zip_path, target, verify=True, change=cut_short)
    check("cut short: the temporary file grew past the cut while the run was held", result is not None)
    if result is not None:
        status, out, err = result
        check("a file cut short while it is written ends the run with status 10", status == 10,
              f"status {status}\n{out}{err[-2000:]}")
        check("... naming the first file cut", "big.bin differed" in err, err[-2000:])
        check("... the earlier archive byte for byte as it was", target.read_bytes() == EARLIER)
        check("... and no temporary file left", not leftovers(folder), str(leftovers(folder)))

    target.write_bytes(EARLIER)
    result = run_changed(folder, zip_path, target, verify=False)
    check("without the read-back, too, the temporary file grew past the byte", result is not None)
    if result is not None:
        status, out, err = result
        check("without the read-back the same change goes unnoticed (status 0)", status == 0,
              f"status {status}\n{out}{err[-2000:]}")
        check("... and the changed archive takes the name", target.read_bytes() != EARLIER)
        check("... and no temporary file is left", not leftovers(folder), str(leftovers(folder)))

    # A changed copy put in the temporary file's place: what was written and read back is not what the
    # name leads to, so nothing takes the target's name.
    for verify in (True, False):
        how = "with the read-back" if verify else "without the read-back"
        target.write_bytes(EARLIER)
        result = run_changed(folder, zip_path, target, verify=verify, change=swap_for_changed_copy)
        check(f"swapped, {how}: the temporary file grew past the bytes while the run was held", result is not None)
        if result is not None:
            status, out, err = result
            check(f"swapped, {how}: the run fails with status 7", status == 7, f"status {status}\n{out}{err[-2000:]}")
            expected = (f"ferrule-convert: {target}: the MPQ archive could not be written completely; any earlier "
                        "file there is unchanged: Another program replaced the file while it was written.")
            check(f"swapped, {how}: the message says what happened", expected in err, err[-2000:])
            check(f"swapped, {how}: the earlier archive is byte for byte as it was", target.read_bytes() == EARLIER)
            check(f"swapped, {how}: nothing is left behind", not leftovers(folder), str(leftovers(folder)))
            check(f"swapped, {how}: the summary does not claim the archive was written",
                  "files were added" not in out, out)

sys.exit(tally.summary())
