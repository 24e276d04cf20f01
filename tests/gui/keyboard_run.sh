#!/usr/bin/env bash
# Runs the real program as a person would, with the keyboard only: under a virtual X display (Xvfb) with
# a small window manager (openbox), Alt+F, O opens a ZIP typed into the open dialog, Alt+S saves it under
# the proposed name with Enter, Enter closes the result box, Alt+F, E ends the program. StormLib then
# checks the archive against the ZIP, file for file. Screenshots of the window after the open and of
# the result box go to build/artifacts/.
#
#   tests/gui/keyboard_run.sh [BUILD_DIR [ZIP]]
#
# BUILD_DIR defaults to build/dev (it needs ui/ferrule and tests/gui/; build/asan works too); ZIP defaults
# to one made here with files, folders, stored and deflated entries. Needs no display of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/dev}" && pwd)
ferrule=$build/ui/ferrule
screen_grab=$build/tests/gui/screen_grab
mpq_check=$build/tests/gui/mpq_check
for tool in "$ferrule" "$screen_grab" "$mpq_check"; do
  [ -x "$tool" ] || { echo "keyboard_run: $tool is missing; build first" >&2; exit 2; }
done

work=$build/tests/gui/run
artifacts=$root/build/artifacts
rm -rf "$work"
mkdir -p "$work/zip" "$artifacts"
chmod 700 "$work"
zip=$work/zip/pack.zip
if [ $# -ge 2 ]; then
  cp "$2" "$zip"
else
  python3 - "$zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("readme.txt", "Ferrule keyboard run\r\n" * 40)
    z.writestr("maps/", "")
    z.writestr("maps/first/", "")
    z.writestr("maps/first/terrain.txt", "grass water rock " * 300)
    z.writestr("data/sounds.bin", bytes(range(256)) * 64, compress_type=zipfile.ZIP_STORED)
    z.writestr("empty.txt", "")
    z.writestr("caf\u00e9.txt", "a name beyond ASCII")
PY
fi
expected=$(python3 "$root/tests/gui/zip_manifest.py" "$zip" "$work/expected")
mpq=$work/zip/pack.mpq

pids=()
cleanup() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the descriptor given.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "keyboard_run: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$work
export LSAN_OPTIONS=suppressions=$root/tests/gui/x11_leaks.supp
unset SESSION_MANAGER

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

# Waits until a visible window whose title is exactly $1 exists (or, with "gone", no longer exists).
wait_window() {
  local title=$1 want=${2:-shown}
  for _ in $(seq 150); do
    if xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1; then
      [ "$want" = shown ] && return 0
    else
      [ "$want" = gone ] && return 0
    fi
    sleep 0.1
  done
  echo "keyboard_run: the window \"$title\" was not $want in time" >&2
  "$screen_grab" "$artifacts/keyboard-run-failed.png" 2>/dev/null || true
  exit 1
}
step() { echo "== $*"; }

step "start ferrule"
(cd "$work" && exec "$ferrule") >"$work/ferrule.log" 2>&1 &
ferrule_pid=$!
pids+=($ferrule_pid)
wait_window Ferrule
xdotool search --onlyvisible --name '^Ferrule$' windowactivate --sync >/dev/null 2>&1 || true
sleep 0.3

step "Alt+F, O: open $zip"
xdotool key alt+f
sleep 0.3
xdotool key o
wait_window "Select a ZIP File"
sleep 0.3
xdotool type --delay 15 "$zip"
xdotool key Return
wait_window "Select a ZIP File" gone
sleep 0.5
"$screen_grab" "$artifacts/keyboard-run-open.png"

step "Alt+S, Enter: save under the proposed name"
xdotool key alt+s
wait_window "Save as MPQ File"
sleep 0.3
xdotool key Return
wait_window "SUCESS!!"
sleep 0.3
"$screen_grab" "$artifacts/keyboard-run-result.png"
xdotool key Return
wait_window "SUCESS!!" gone

step "Alt+F, E: exit"
xdotool key alt+f
sleep 0.3
xdotool key e
for _ in $(seq 100); do kill -0 "$ferrule_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$ferrule_pid" 2>/dev/null; then
  echo "keyboard_run: ferrule did not end on Exit" >&2
  exit 1
fi
wait "$ferrule_pid" || { echo "keyboard_run: ferrule failed" >&2; cat "$work/ferrule.log" >&2; exit 1; }

step "check $mpq with StormLib ($expected files expected)"
[ -f "$mpq" ] || { echo "keyboard_run: no archive at $mpq" >&2; exit 1; }
"$mpq_check" "$mpq" "$work/expected/manifest"
echo "keyboard_run: passed; screenshots in $artifacts"
