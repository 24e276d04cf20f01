#!/usr/bin/env bash
# Installs, from Debian's own archive, exactly the packages Ferrule needs that this machine lacks.
# Safe to run again: when nothing is missing it installs nothing and does not touch the network.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libminizip-dev libdeflate-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libstorm-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  zip python3 fastjar time strace
  fonts-liberation2
  xvfb openbox xdotool x11-utils libx11-dev
  dpkg-dev lintian appstream desktop-file-utils man-db file binutils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
