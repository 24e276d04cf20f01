#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ferrule.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release

if [ -x build/release/ui/ferrule ]; then
  exec build/release/ui/ferrule "$@"
fi

# Until the window exists: list a small sample ZIP made here.
mkdir -p build/sample
python3 - build/sample/sample.zip <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("readme.txt", "Ferrule sample\r\n" * 20)
    z.writestr("maps/", "")
    z.writestr("maps/a.txt", "map data " * 100)
    z.writestr("data/x.bin", bytes(range(256)) * 8, compress_type=zipfile.ZIP_STORED)
PY
exec build/release/cli/ferrule-convert --list build/sample/sample.zip
