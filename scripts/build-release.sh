#!/usr/bin/env bash
# Installs what is missing and builds the release configuration in
# build/release, the same one scripts/test.sh builds: the given targets, or
# everything.
#   scripts/build-release.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYD_WERROR=ON >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$root/build/release" --target "$@" >/dev/null
else
  cmake --build "$root/build/release" >/dev/null
fi
