#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), checks it with lintian, unpacks it into a clean folder
# with dpkg -x, and runs what it installed from there, with no library path of the build's: both
# programs link only system libraries; ferrule-convert --version and a conversion of a small ZIP (checked
# by StormLib); both manual pages render with their sections; the AppStream file and the desktop entry
# validate; the icon is there at every size and scalable; and the short keyboard-driven run
# (tests/gui/keyboard_run.sh --smoke) drives the installed window: it starts, opens a small ZIP, converts
# it (the archive checked by StormLib) and closes. The full keyboard run is made on the build itself.
#
#   tests/packaging/installed_run.sh [BUILD_DIR]
#
# BUILD_DIR (default build/dev) provides the test tools: tests/gui/screen_grab and tests/gui/mpq_check.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build/dev}" && pwd)
mpq_check=$build/tests/gui/mpq_check
[ -x "$mpq_check" ] || { echo "installed_run: $mpq_check is missing; build first" >&2; exit 2; }

fail() {
  echo "installed_run: $*" >&2
  exit 1
}
step() { echo "== $*"; }

step "build the package"
deb=$(bash "$repo/scripts/package.sh" | tail -n1)
[ -f "$deb" ] || fail "scripts/package.sh made no package"

step "lintian --pedantic $(basename "$deb")"
# Every tag down to the pedantic ones is shown, and an error or a warning fails the run, but for
# initial-upload-closes-no-bugs: the package is not uploaded to Debian, so there is no bug to close.
lintian_options=(--pedantic --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs)
lintian_status=0
lintian "${lintian_options[@]}" "$deb" >"$build/lintian.log" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$build/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian finds errors or warnings in $deb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
step "dpkg -x into $root"
dpkg -x "$deb" "$root"
unset LD_LIBRARY_PATH

for program in ferrule ferrule-convert; do
  binary=$root/usr/bin/$program
  [ -x "$binary" ] || fail "the package installs no $program"
  if readelf -d "$binary" | grep -Eq 'RPATH|RUNPATH'; then fail "$program carries a library search path"; fi
  libraries=$(ldd "$binary")
  if grep -q 'not found' <<<"$libraries"; then fail "$program needs a library the system lacks: $libraries"; fi
  if grep -q "$repo" <<<"$libraries"; then fail "$program links a library of the build: $libraries"; fi
done

step "ferrule-convert --version"
version=$("$root/usr/bin/ferrule-convert" --version)
[ "$version" = "Ferrule 1.0.0" ] || fail "ferrule-convert --version printed \"$version\""

step "ferrule-convert converts a small ZIP"
mkdir -p "$work/zip"
python3 - "$work/zip/small.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("readme.txt", "installed from the package\r\n" * 20)
    z.writestr("maps/", "")
    z.writestr("maps/a.txt", "grass " * 500)
    z.writestr("data/b.bin", bytes(range(256)) * 8, compress_type=zipfile.ZIP_STORED)
PY
python3 "$repo/tests/gui/zip_manifest.py" "$work/zip/small.zip" "$work/expected" >/dev/null
"$root/usr/bin/ferrule-convert" --quiet "$work/zip/small.zip" || fail "the conversion ended with status $?"
"$mpq_check" "$work/zip/small.mpq" "$work/expected/manifest"

step "the manual pages"
for page in ferrule ferrule-convert; do
  file=$root/usr/share/man/man1/$page.1.gz
  [ -f "$file" ] || fail "the package installs no manual page for $page"
  text=$(MANWIDTH=80 MANPAGER=cat man -l "$file" 2>"$work/man.err")
  [ -s "$work/man.err" ] && fail "man $page warns: $(cat "$work/man.err")"
  for section in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
    grep -q "^$section" <<<"$text" || fail "man $page has no $section section"
  done
done
text=$(MANWIDTH=80 MANPAGER=cat man -l "$root/usr/share/man/man1/ferrule.1.gz")
for wanted in OPTIONS --help --version; do
  grep -q -- "$wanted" <<<"$text" || fail "man ferrule does not mention $wanted"
done
text=$(MANWIDTH=80 MANPAGER=cat man -l "$root/usr/share/man/man1/ferrule-convert.1.gz")
for wanted in "EXIT STATUS" EXAMPLES --force --quiet --list --output; do
  grep -q -- "$wanted" <<<"$text" || fail "man ferrule-convert does not mention $wanted"
done

step "the AppStream file and the desktop entry"
appstreamcli validate --pedantic --no-net "$root"/usr/share/metainfo/*.metainfo.xml
# The newest release is this version, of the date the Debian changelog gives it.
python3 - "$root"/usr/share/metainfo/*.metainfo.xml "$root/usr/share/doc/ferrule/changelog.Debian.gz" \
  "${version#Ferrule }" <<'PY' || fail "the metainfo's newest release is not this version of the changelog's date"
import email.utils
import gzip
import sys
import xml.etree.ElementTree as tree
metainfo, changelog, version = sys.argv[1:]
release = tree.parse(metainfo).getroot().find("releases/release")
trailer = next(line for line in gzip.open(changelog, "rt") if line.startswith(" -- "))
date = email.utils.parsedate_to_datetime(trailer.split(">", 1)[1].strip()).date().isoformat()
assert (release.get("version"), release.get("date")) == (version, date), (release.attrib, version, date)
PY
# the whole tree: the desktop entry the metainfo launches is there, and agrees with it
appstreamcli validate-tree --pedantic --no-net "$root"
if appstreamcli validate --pedantic --no-net "$root"/usr/share/metainfo/*.metainfo.xml | grep -q 'pedantic:'; then
  fail "appstreamcli validate --pedantic lists issues"
fi
desktop-file-validate "$root/usr/share/applications/ferrule.desktop"

step "the icons"
for size in 16 32 48 64 128 256; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/ferrule.png
  [ -f "$icon" ] || fail "the package installs no ${size}x${size} icon"
  file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "$icon is not a PNG of $size x $size: $(file -b "$icon")"
done
svg=$root/usr/share/icons/hicolor/scalable/apps/ferrule.svg
[ -f "$svg" ] || fail "the package installs no scalable icon"
python3 - "$svg" <<'PY' || fail "$svg is not an SVG drawing of 256 x 256"
import sys
import xml.etree.ElementTree as tree
root = tree.parse(sys.argv[1]).getroot()
assert root.tag == "{http://www.w3.org/2000/svg}svg" and root.get("viewBox") == "0 0 256 256"
PY

step "the installed window, a short run driven by the keyboard"
FERRULE_PROGRAM=$root/usr/bin/ferrule bash "$repo/tests/gui/keyboard_run.sh" --smoke "$build"
echo "installed_run: passed"
