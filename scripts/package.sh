#!/usr/bin/env bash
# Builds the release preset with Debian's hardening flags and packs it as a Debian package:
# build/package/ferrule_VERSION-1_ARCH.deb, holding ferrule and ferrule-convert, their manual pages,
# the icon, the desktop entry and the AppStream description. Its Depends come from dpkg-shlibdeps.
# Prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake --preset release \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build --preset release

out=$root/build/package
rm -rf "$out"
mkdir -p "$out"
(cd build/release && cpack -G DEB -B "$out" >"$out/cpack.log") || { cat "$out/cpack.log" >&2; exit 1; }
deb=$(ls "$out"/ferrule_*.deb)
echo "$deb"
