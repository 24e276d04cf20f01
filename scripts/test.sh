#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, the keyboard-driven run of
# the real program, the Debian package built, installed into a clean folder and run from there, the same
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded suites under
# ThreadSanitizer, and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Tests that need Qt draw offscreen; no display is needed.
export QT_QPA_PLATFORM=offscreen

passed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

run_suite() {
  local preset=$1
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset: tests"
  ctest --preset "$preset" | tee "$log"
  passed=$((passed + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")))
}

run_suite dev
echo "== the real program, driven by the keyboard under a virtual display"
bash tests/gui/keyboard_run.sh build/dev
passed=$((passed + 1))
echo "== the Debian package, installed into a clean folder and run from there"
bash tests/packaging/installed_run.sh build/dev
passed=$((passed + 1))
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_suite asan

# The suites that run threads of the core (labelled "threads"), under ThreadSanitizer: only their test
# programs are built (the tsan build preset names them), and any race ends the run.
echo "== tsan: configure and build the threaded suites"
cmake --preset tsan >/dev/null
cmake --build --preset tsan
echo "== tsan: tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --preset tsan -L threads | tee "$log"
passed=$((passed + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")))

echo "== fuzz: a short run of every target"
bash scripts/fuzz.sh "${FERRULE_FUZZ_SECONDS:-30}"
passed=$((passed + $(ls tests/fuzz/*_fuzzer.cpp | wc -l)))

# Every stage stops the script on its first failure, so reaching this line means none failed.
echo "all stages: $passed passed, 0 failed"
