"""The tally the command-line test scripts keep: each check printed as it is made, and the totals."""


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
