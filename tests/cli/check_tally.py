"""What the command-line test scripts share: the tally they keep (each check printed as it is made, and
the totals), and the scratch folder they work in."""

import contextlib
import os
import pathlib
import tempfile


@contextlib.contextmanager
def scratch_folder():
    """A new empty folder, removed afterwards: under FERRULE_TEST_TMP where the test run sets it."""
    base = os.environ.get("FERRULE_TEST_TMP") or None
    if base:
        os.makedirs(base, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=base) as name:
        yield pathlib.Path(name)


class Tally:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.skipped = 0

    def check(self, what, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"ok      {what}")
        else:
            self.failed += 1
            print(f"FAILED  {what}\n{detail}")

    def skip(self, why):
        self.skipped += 1
        print(f"skipped {why}")

    def summary(self):
        """Prints the totals and gives the script's exit status: 1 when any check failed."""
        skipped = f", {self.skipped} skipped" if self.skipped else ""
        print(f"{self.passed} passed, {self.failed} failed{skipped}")
        return 1 if self.failed else 0
