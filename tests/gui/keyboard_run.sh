#!/usr/bin/env bash
# Runs the real program as a person would, with the keyboard only, under a virtual X display (Xvfb) with
# a small window manager (openbox), twice:
#  1. Alt+F, O opens a ZIP typed into the open dialog, Alt+S saves it under the proposed name with
#     Enter, Enter closes the result box, Alt+F, E ends the program.
#  2. Started again, Ctrl+O opens a ZIP of 3,000 files typed by its name alone (the open dialog starts
#     in the folder opened last), Enter on the focused button and Enter in the save dialog convert it;
#     in the middle of the conversion the window must be painted whole (Label4's red text on screen).
#     The result box's details are opened (Tab, Space) and must grow the box; F1 shows About and Ctrl+Q
#     ends the program.
#  3. Started again, Alt+G, S picks the StarCraft format and a ZIP of 5,000 files, 300 MB, is converted,
#     photographed every half second: the progress bar must be seen at several lengths. It is converted
#     again over its archive twice and stopped each time in the middle, first with Escape, then with the
#     window manager's close (Alt+F4) and Yes to "Stop the conversion?": each time a box titled
#     "WARNING:" must appear, the archive must be unchanged byte for byte and no temporary file left
#     beside it; the close then ends the program. The time each stop took is printed.
#  4. Started again, Ctrl+Shift+O opens a folder (the first ZIP's files) typed into the folder dialog, and
#     Enter, Enter converts it under the proposed name beside it. Then the first ZIP and the folder are
#     dropped on the window in turn, as a file manager drops them (xdnd_drop: the X drag-and-drop
#     protocol), and each is converted under a name typed into the save dialog; a text file dropped
#     between them opens nothing, so the ZIP dropped before it is converted again.
# StormLib then checks each archive against its ZIP (or the folder against the ZIP it came from), file for
# file. Screenshots go to build/artifacts/.
# With --smoke only the first run is made (start, open, convert, exit) and its archive checked: a short
# proof that a build of the window works, for one whose full run is made elsewhere.
#
#   tests/gui/keyboard_run.sh [--smoke] [BUILD_DIR [ZIP]]
#
# BUILD_DIR defaults to build/dev (it needs ui/ferrule and tests/gui/; build/asan works too); ZIP defaults
# to one made here with files, folders, stored and deflated entries. $FERRULE_PROGRAM, when set, is run
# in place of BUILD_DIR's ui/ferrule (an installed one). The program's settings are kept in the run's
# own folder. Needs no display of its own.
set -euo pipefail
smoke=no
if [ "${1:-}" = --smoke ]; then
  smoke=yes
  shift
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/dev}" && pwd)
ferrule=${FERRULE_PROGRAM:-$build/ui/ferrule}
screen_grab=$build/tests/gui/screen_grab
mpq_check=$build/tests/gui/mpq_check
xdnd_drop=$build/tests/gui/xdnd_drop
tools=("$ferrule" "$screen_grab" "$mpq_check")
[ $smoke = yes ] || tools+=("$xdnd_drop")
for tool in "${tools[@]}"; do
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

if [ $smoke = no ]; then
  # 3,000 files of 48 KB of text (about 145 MB) under names longer than the progress line, and 40 more
  # that repeat earlier names in capitals, which the conversion skips: enough to take a few seconds.
  big=$work/zip/big.zip
  python3 - "$big" <<'PY'
import random, sys, zipfile
random.seed(3000)
words = ["".join(random.choices("abcdefghijklmnopqrstuvwxyz", k=random.randint(2, 9))) for _ in range(4000)]
text = " ".join(random.choices(words, k=1_000_000))
size = 48 * 1024
name = "maps/region_{:02d}/tile_{:04d}_with_a_name_longer_than_the_progress_line_has_room_for.txt"
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(3000):
        start = random.randrange(len(text) - size)
        z.writestr(name.format(i // 100, i), text[start:start + size])
    for i in range(40):
        z.writestr(name.format(0, i).upper(), "a second copy under a name taken\n")
PY
  big_expected=$(python3 "$root/tests/gui/zip_manifest.py" "$big" "$work/big-expected")
  big_mpq=$work/zip/big.mpq

  # 5,000 files of 60 KiB of text, 300 MB, for the conversion that is watched and stopped.
  huge=$work/zip/huge.zip
  python3 - "$huge" <<'PY'
import random, sys, zipfile
random.seed(5000)
words = ["".join(random.choices("abcdefghijklmnopqrstuvwxyz", k=random.randint(2, 9))) for _ in range(6000)]
text = " ".join(random.choices(words, k=1_000_000))
size = 60 * 1024
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(5000):
        start = random.randrange(len(text) - size)
        z.writestr("maps/part_{:02d}/file_{:04d}.txt".format(i // 250, i), text[start:start + size])
PY
  huge_expected=$(python3 "$root/tests/gui/zip_manifest.py" "$huge" "$work/huge-expected")
  huge_mpq=$work/zip/huge.mpq

  # The first ZIP's files in a folder of their own, with the same names: its archive holds what the ZIP's
  # holds. The folder lies apart, so that nothing written beside the ZIPs is listed with it.
  folder=$work/folder/pack
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$folder"
  echo "not a ZIP archive" >"$work/folder/notes.txt"
fi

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
export XDG_CONFIG_HOME=$work/config
export LSAN_OPTIONS=suppressions=$root/tests/gui/x11_leaks.supp
# The run types into Qt's own file dialogs, whatever dialogs the desktop of the machine would offer.
export QT_QPA_PLATFORMTHEME=generic
unset SESSION_MANAGER

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

# Waits until a visible window whose title is exactly $1 exists (or, with "gone", no longer exists), for
# up to $3 tenths of a second (150).
wait_window() {
  local title=$1 want=${2:-shown}
  for _ in $(seq "${3:-150}"); do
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
fail() {
  echo "keyboard_run: $*" >&2
  "$screen_grab" "$artifacts/keyboard-run-failed.png" 2>/dev/null || true
  exit 1
}
shown() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
# The height of the visible window titled exactly $1.
height_of() {
  xdotool search --onlyvisible --name "^$1\$" getwindowgeometry 2>/dev/null | sed -n 's/.*Geometry: [0-9]*x//p' |
    head -n1
}

# Starts the program in $work, which is neither ZIP's folder, and waits for its window.
start_ferrule() {
  (cd "$work" && exec "$ferrule") >>"$work/ferrule.log" 2>&1 &
  ferrule_pid=$!
  pids+=($ferrule_pid)
  wait_window Ferrule
  xdotool search --onlyvisible --name '^Ferrule$' windowactivate --sync >/dev/null 2>&1 || true
  sleep 0.3
}

# Waits for the program to end by itself, and for its status.
wait_ended() {
  for _ in $(seq 100); do kill -0 "$ferrule_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$ferrule_pid" 2>/dev/null && fail "ferrule did not end on $1"
  wait "$ferrule_pid" || { cat "$work/ferrule.log" >&2; fail "ferrule failed"; }
}

step "start ferrule"
start_ferrule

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
wait_ended Exit

if [ $smoke = yes ]; then
  step "check $mpq with StormLib ($expected files expected)"
  [ -f "$mpq" ] || fail "no archive at $mpq"
  "$mpq_check" "$mpq" "$work/expected/manifest"
  echo "keyboard_run: the short run passed; screenshots in $artifacts"
  exit 0
fi

step "start ferrule again"
start_ferrule

step "Ctrl+O: open big.zip, typed without its folder"
xdotool key ctrl+o
wait_window "Select a ZIP File"
sleep 0.3
xdotool type --delay 15 "big.zip"
xdotool key Return
for _ in $(seq 50); do shown "Select a ZIP File" || break; sleep 0.1; done
shown "Select a ZIP File" && fail "the open dialog did not start in the folder of the ZIP opened last"
sleep 0.5

step "Enter on the focused button, Enter in the save dialog: convert 3,000 files"
xdotool key Return
wait_window "Save as MPQ File"
sleep 0.3
xdotool key Return
wait_window "Save as MPQ File" gone
sleep 0.5
shown "SUCESS!!" && fail "the conversion ended before the window could be seen in the middle of it"
"$screen_grab" "$artifacts/keyboard-run-converting.png" --count ff0000 >"$work/red"
red=$(cat "$work/red")
[ "$red" -gt 50 ] || fail "mid-conversion the window is not painted: $red red pixels of Label4 on screen"

step "the result box, its details opened with Tab, Space"
wait_window "SUCESS!!" shown 1200
sleep 0.5
"$screen_grab" "$artifacts/keyboard-run-big-result.png"
before=$(height_of "SUCESS!!")
xdotool key Tab
sleep 0.2
xdotool key space
sleep 0.5
after=$(height_of "SUCESS!!")
"$screen_grab" "$artifacts/keyboard-run-details.png"
[ "$after" -gt "$before" ] || fail "the result box's details did not open (height $before, then $after)"
xdotool key Escape
wait_window "SUCESS!!" gone

step "F1: About"
xdotool key F1
wait_window "About Ferrule"
sleep 0.3
"$screen_grab" "$artifacts/keyboard-run-about.png"
xdotool key Return
wait_window "About Ferrule" gone

step "Ctrl+Q: exit"
xdotool key ctrl+q
wait_ended Ctrl+Q

# Milliseconds since the epoch, to time a stop.
now_ms() { date +%s%3N; }

# Converts huge.zip over huge.mpq (Enter on the focused button, Enter in the save dialog, Enter for Yes
# to replacing it) and waits until the conversion is seen under way.
convert_over_huge_mpq() {
  xdotool key Return
  wait_window "Save as MPQ File"
  sleep 0.3
  xdotool key Return
  wait_window "WARNING:"
  sleep 0.3
  xdotool key Return
  wait_window "WARNING:" gone
  sleep 1.5
  shown "SUCESS!!" && fail "the conversion ended before it could be stopped"
  return 0
}
# The archive of the full conversion is unchanged and nothing else lies beside it.
expect_huge_mpq_kept() {
  [ "$(sha256sum <"$huge_mpq")" = "$huge_sum" ] || fail "$1 changed $huge_mpq"
  [ "$(ls -A "$work/zip" | tr '\n' ' ')" = "$zip_folder" ] || fail "$1 left files behind: $(ls -A "$work/zip")"
}

step "start ferrule a third time"
start_ferrule

step "Alt+G, S: the StarCraft format; Ctrl+O: open huge.zip; convert it, photographed every half second"
xdotool key alt+g
sleep 0.3
xdotool key s
sleep 0.3
xdotool key ctrl+o
wait_window "Select a ZIP File"
sleep 0.3
xdotool type --delay 15 "huge.zip"
xdotool key Return
wait_window "Select a ZIP File" gone
sleep 0.5
xdotool key Return
wait_window "Save as MPQ File"
sleep 0.3
xdotool key Return
wait_window "Save as MPQ File" gone
frames=0
: >"$work/bar"
for i in $(seq -w 1 600); do
  shown "SUCESS!!" && break
  "$screen_grab" "$artifacts/keyboard-run-progress-$i.png" --count-highlight >>"$work/bar"
  frames=$((frames + 1))
  sleep 0.4
done
wait_window "SUCESS!!" shown 600
lengths=$(sort -un "$work/bar" | wc -l)
echo "$frames frames, the bar seen at $lengths lengths (highlight pixels: $(tr '\n' ' ' <"$work/bar"))"
[ "$lengths" -ge 3 ] || fail "the progress bar was not seen moving: $(tr '\n' ' ' <"$work/bar")"
sleep 0.3
xdotool key Return
wait_window "SUCESS!!" gone
huge_sum=$(sha256sum <"$huge_mpq")
zip_folder=$(ls -A "$work/zip" | tr '\n' ' ')

step "convert it again over its archive and stop it with Escape"
convert_over_huge_mpq
"$screen_grab" "$artifacts/keyboard-run-before-escape.png"
asked=$(now_ms)
xdotool key Escape
wait_window "WARNING:"
echo "the box came $(($(now_ms) - asked)) ms after Escape"
sleep 0.3
"$screen_grab" "$artifacts/keyboard-run-cancelled.png"
xdotool key Return
wait_window "WARNING:" gone
expect_huge_mpq_kept Escape

step "convert it again and stop it with the window manager's close, Alt+F4, and Yes"
convert_over_huge_mpq
xdotool key alt+F4
wait_window "WARNING:"
sleep 0.3
"$screen_grab" "$artifacts/keyboard-run-stop-question.png"
question=$(xdotool search --onlyvisible --name '^WARNING:$' | head -n1)
asked=$(now_ms)
xdotool key Return
# the question goes, and the box that tells of the stop comes: another window of the same title
for _ in $(seq 150); do
  boxes=$(xdotool search --onlyvisible --name '^WARNING:$' 2>/dev/null || true)
  [ -n "$boxes" ] && ! grep -qx "$question" <<<"$boxes" && break
  sleep 0.1
done
{ [ -z "$boxes" ] || grep -qx "$question" <<<"$boxes"; } && fail "no box told of the stop after Yes to \"Stop the conversion?\""
echo "the box came $(($(now_ms) - asked)) ms after Yes"
"$screen_grab" "$artifacts/keyboard-run-closed-cancelled.png"
xdotool key Return
wait_ended "the close"
expect_huge_mpq_kept "the close"

# Drops $@ on the window, as a file manager does, and waits for what the drop brings about to settle.
drop_on_window() {
  local window
  window=$(xdotool search --onlyvisible --name '^Ferrule$' | head -n1)
  "$xdnd_drop" "$window" "$@" || fail "the window did not take the drop of $*"
  sleep 0.5
}
# Converts what is open (Enter on the focused button) under the path $1 typed into the save dialog.
convert_as() {
  xdotool key Return
  wait_window "Save as MPQ File"
  sleep 0.3
  xdotool key ctrl+a
  xdotool type --delay 15 "$1"
  xdotool key Return
  wait_window "SUCESS!!" shown 600
  sleep 0.3
  xdotool key Return
  wait_window "SUCESS!!" gone
}

step "start ferrule a fourth time"
start_ferrule

step "Ctrl+Shift+O: open the folder $folder; Enter, Enter: convert it under the proposed name"
xdotool key ctrl+shift+o
wait_window "Select a Folder"
sleep 0.3
xdotool type --delay 15 "$folder"
xdotool key Return
wait_window "Select a Folder" gone
sleep 0.5
"$screen_grab" "$artifacts/keyboard-run-folder.png"
xdotool key Return
wait_window "Save as MPQ File"
sleep 0.3
xdotool key Return
wait_window "SUCESS!!"
sleep 0.3
"$screen_grab" "$artifacts/keyboard-run-folder-result.png"
xdotool key Return
wait_window "SUCESS!!" gone
folder_mpq=$work/folder/pack.mpq
[ -f "$folder_mpq" ] || fail "the folder's archive is not at $folder_mpq, beside the folder"

step "drop $zip on the window and convert it"
drop_on_window "$zip"
"$screen_grab" "$artifacts/keyboard-run-dropped-zip.png"
convert_as "$work/zip/dropped.mpq"

step "drop a text file on the window: it opens nothing, and the ZIP dropped before is converted again"
drop_on_window "$work/folder/notes.txt"
"$screen_grab" "$artifacts/keyboard-run-dropped-refused.png"
convert_as "$work/zip/after-refused.mpq"

step "drop $folder on the window and convert it"
drop_on_window "$folder"
"$screen_grab" "$artifacts/keyboard-run-dropped-folder.png"
convert_as "$work/folder/dropped.mpq"

step "Ctrl+Q: exit"
xdotool key ctrl+q
wait_ended Ctrl+Q

step "check $mpq with StormLib ($expected files expected)"
[ -f "$mpq" ] || fail "no archive at $mpq"
"$mpq_check" "$mpq" "$work/expected/manifest"
for made in "$folder_mpq" "$work/zip/dropped.mpq" "$work/zip/after-refused.mpq" "$work/folder/dropped.mpq"; do
  step "check $made with StormLib ($expected files expected)"
  [ -f "$made" ] || fail "no archive at $made"
  "$mpq_check" "$made" "$work/expected/manifest"
done
step "check $big_mpq with StormLib ($big_expected files expected)"
[ -f "$big_mpq" ] || fail "no archive at $big_mpq"
"$mpq_check" "$big_mpq" "$work/big-expected/manifest"
step "check $huge_mpq with StormLib ($huge_expected files expected)"
"$mpq_check" "$huge_mpq" "$work/huge-expected/manifest"
# 700 MB that the next run would remove anyway
rm -rf "$huge" "$huge_mpq" "$work/huge-expected"
echo "keyboard_run: passed; screenshots in $artifacts"
