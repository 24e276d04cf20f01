#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests, in stages that can be chosen by name:
#
#   scripts/test.sh [STAGE...]     the stages named, in the order given; with none, every stage in order
#   scripts/test.sh --help         the stages
#
# Every stage stops the script on its first failure. The last line counts what passed.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=(dev gui package asan tsan fuzz)

usage() {
  cat <<'EOF'
Usage: bash scripts/test.sh [STAGE...]

Runs the stages named, in the order given; with no stage, every one in this order:
  dev      the normal build and every test suite (ctest, as many tests at once as there are cores)
  gui      the real window, driven by the keyboard under a virtual display (tests/gui/keyboard_run.sh)
  package  the Debian package built, checked with lintian, installed into a clean folder and run from
           there, its window in a short keyboard run (tests/packaging/installed_run.sh)
  asan     every test suite again under AddressSanitizer and UndefinedBehaviorSanitizer
  tsan     the suites that run threads (labelled "threads") under ThreadSanitizer
  fuzz     a short run of every fuzz target ($FERRULE_FUZZ_SECONDS seconds each, 30 by default), as
           many at once as there are cores
EOF
}

is_stage() {
  local name
  for name in "${stages[@]}"; do
    if [ "$1" = "$name" ]; then return 0; fi
  done
  return 1
}

for stage in "$@"; do
  case $stage in
    -h | --help)
      usage
      exit 0
      ;;
  esac
  if ! is_stage "$stage"; then
    echo "test.sh: no stage \"$stage\"; the stages are: ${stages[*]}" >&2
    exit 2
  fi
done
chosen=("$@")
[ $# -gt 0 ] || chosen=("${stages[@]}")

bash scripts/install-deps.sh

# Tests that need Qt draw offscreen; no display is needed.
export QT_QPA_PLATFORM=offscreen

passed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs ctest with the arguments given, as many tests at once as there are cores (a test that cannot share
# the machine carries RUN_SERIAL and runs alone), and counts those that passed.
run_ctest() {
  ctest -j"$(nproc)" "$@" | tee "$log"
  passed=$((passed + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")))
}

run_suite() {
  local preset=$1
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset: tests"
  run_ctest --preset "$preset"
}

# The window and the tools the keyboard runs need, from the dev build (nothing is rebuilt when the dev
# stage has just built them).
build_gui_tools() {
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target ferrule screen_grab mpq_check xdnd_drop
}

stage_dev() { run_suite dev; }

stage_gui() {
  build_gui_tools
  echo "== the real program, driven by the keyboard under a virtual display"
  bash tests/gui/keyboard_run.sh build/dev
  passed=$((passed + 1))
}

stage_package() {
  build_gui_tools
  echo "== the Debian package, installed into a clean folder and run from there"
  bash tests/packaging/installed_run.sh build/dev
  passed=$((passed + 1))
}

stage_asan() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_suite asan
}

# Only the test programs of the threaded suites are built (the tsan build preset builds threads_tests, of
# which every suite labelled "threads" is part), and any race ends the run.
stage_tsan() {
  echo "== tsan: configure and build the threaded suites"
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan
  echo "== tsan: tests"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest --preset tsan -L threads
}

stage_fuzz() {
  echo "== fuzz: a short run of every target"
  bash scripts/fuzz.sh "${FERRULE_FUZZ_SECONDS:-30}"
  passed=$((passed + $(ls tests/fuzz/*_fuzzer.cpp | wc -l)))
}

for stage in "${chosen[@]}"; do
  started=$SECONDS
  "stage_$stage"
  echo "== stage $stage: passed in $((SECONDS - started)) s"
done

# Every stage stops the script on its first failure, so reaching this line means none failed.
echo "all stages: $passed passed, 0 failed"
