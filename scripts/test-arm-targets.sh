#!/usr/bin/env bash
# The plug-in on every ARM a controller runs besides armhf (which
# scripts/test.sh builds whole): armel and arm64, each cross-built alone
# with its own tests, which run under qemu-arm and qemu-aarch64. Built as
# on a machine that has only a vendor's SDK: the build machine's own ARM C
# libraries hidden (scripts/run-without-arm-libs.sh), everything but the
# compilers' own runtime comes from the sysroot.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${YD_ARM_LIBS_HIDDEN:-}" ] || exec env YD_ARM_LIBS_HIDDEN=1 scripts/run-without-arm-libs.sh "$0" "$@"
jobs=$(nproc 2>/dev/null || echo 2)
for arch in armel arm64; do
  start=$SECONDS
  echo "=== $arch plug-in: configure and build"
  scripts/configure-arm-target.sh "$arch" "build/$arch" -DYD_TESTS=ON \
    -DYD_TEST_PER_CASE="${YD_TEST_PER_CASE:-ON}"
  cmake --build "build/$arch" -j "$jobs"
  echo "=== $arch plug-in: test"
  ctest --test-dir "build/$arch" --output-on-failure -j "$jobs" --timeout 600
  echo "=== $arch plug-in: passed in $((SECONDS - start)) s"
done
