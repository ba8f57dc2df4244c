#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and only
# those that are missing. Safe to run again. Root, or a user with sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config binutils
  libjsoncpp-dev libboost-dev libboost-date-time-dev
  libgtest-dev libgmock-dev
  libmodbus-dev
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
