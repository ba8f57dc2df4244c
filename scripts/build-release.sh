#!/usr/bin/env bash
# Installs what is missing and builds the release configuration in
# build/release, the same one scripts/test.sh builds: the given targets, or
# everything.
#   scripts/build-release.sh [TARGET...]
# It installs what the build needs and no more; the tests and benchmarks are
# configured when their libraries are there (scripts/install-deps.sh tests),
# so a first run costs a build, not the test suite's packages.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh build
tests=ON
for p in libgtest-dev libgmock-dev libbenchmark-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || tests=OFF
done
[ $tests = ON ] || echo "(the tests are not configured: scripts/install-deps.sh tests installs what they need)"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DYD_TESTS=$tests -DYD_BENCH=$tests -DYD_WERROR=ON >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$root/build/release" --target "$@" >/dev/null
else
  cmake --build "$root/build/release" >/dev/null
fi
