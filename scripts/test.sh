#!/usr/bin/env bash
# Usage: scripts/test.sh          the whole suite
#        scripts/test.sh quick    the release build and its tests only
#
# The whole suite: installs what is missing, builds every configuration once
# and runs every test in each: on the build machine plain and under the
# sanitizers, and cross-built for the armhf target with its tests under
# qemu-arm. Exits non-zero on the first failure.
#
# quick is the loop of a change in progress: what the build machine's own
# build needs, that build and its tests, without the sanitizers, the other
# targets, the style check, the benchmarks, the soak or the fuzzing. Only
# the whole suite says a change is done.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

case "${1:-}" in
  "") quick=false ;;
  quick) quick=true ;;
  *) echo "usage: scripts/test.sh [quick]" >&2; exit 2 ;;
esac

if $quick; then scripts/install-deps.sh build tests; else scripts/install-deps.sh; fi

# Line tables only (-g1): all that a failing test's backtrace and the
# sanitizers' reports need. Full debug information cost a quarter of each
# build's time on a two-core machine, four builds over.
debug_info=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_DEBUG="-g1")
# Each test executable one ctest test, as the suite's time was measured:
# a process for each case repeats each suite's setup and, under qemu, the
# emulator's start (ctest -R Suite.Case is for a developer's build).
export YD_TEST_PER_CASE=${YD_TEST_PER_CASE:-OFF}

# A step's time, so that a slow one shows in the log of the machine it ran on.
timed() {  # name, command...
  local name=$1 start=$SECONDS; shift
  "$@"
  echo "=== $name: done in $((SECONDS - start)) s"
}

run_config() {  # name, cmake arguments...
  local name=$1; shift
  local dir=$root/build/$name
  local start=$SECONDS
  echo "=== $name: configure and build"
  # The tests said outright: scripts/build-release.sh leaves them out of a
  # build/release it made without their libraries, and the cache keeps that.
  cmake -S "$root" -B "$dir" -G Ninja "${debug_info[@]}" -DYD_TESTS=ON -DYD_BENCH=ON -DYD_WERROR=ON \
    -DYD_TEST_PER_CASE="$YD_TEST_PER_CASE" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $name: test"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
  echo "=== $name: passed in $((SECONDS - start)) s"
}

# Installed under /usr, as the packages are: scripts/test-service.sh packs
# this build rather than making another.
run_config release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr
# The release build compiles each file alone, which proves that each holds
# its own includes and gives clang-tidy its commands; the other builds
# compile eight files of a target to a unit, in 40 % less compiler time:
# most of a unit's cost is the headers and templates its files share.
unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8)
if $quick; then
  echo "=== quick: passed (the whole suite is scripts/test.sh)"
  exit 0
fi

# The packages' life and the service under a real systemd (a container).
scripts/test-service.sh "$root/build/release"

# The layout of every file, and clang-tidy on what the last commit changed
# (YD_TIDY_BASE for another base, "all" for every file).
if [ "${YD_TIDY_BASE:-}" = all ]; then scripts/check-style.sh --all; else scripts/check-style.sh ${YD_TIDY_BASE:+"$YD_TIDY_BASE"}; fi
# And the log: short subjects that name their part, each with a body.
scripts/check-commits.sh

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_config asan -DCMAKE_BUILD_TYPE=Debug -DYD_SANITIZE=address,undefined "${unity[@]}"

# Hosts call devices from several threads; the thread sanitizer watches the
# whole suite, the concurrency test and the controller's link threads above all.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_config tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYD_SANITIZE=thread "${unity[@]}"
# ctest keeps a passing test's output to itself; the concurrency test's figures are wanted.
TSAN_OPTIONS=halt_on_error=1 "$root/build/tsan/tests/yd_unit_tests" --gtest_filter='*Concurrency*' 2>&1 |
  grep -F '[ figures  ]' | sed 's/^\[ figures  \]/=== tsan concurrency:/'

# The plug-in alone, as a controller's own host takes it: configured and
# built without devhost, the simulator or the tests.
echo "=== plug-in only: configure and build"
cmake -S "$root" -B "$root/build/plugin-only" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DYD_WERROR=ON -DYD_PLUGIN_ONLY=ON >/dev/null
cmake --build "$root/build/plugin-only" -j "$jobs" >/dev/null
echo "=== plug-in only: $(ls "$root/build/plugin-only/plugins")"

# The controller's target. ctest runs each test executable through qemu-arm
# (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR).
run_config armhf -DCMAKE_BUILD_TYPE=RelWithDebInfo "${unity[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake"

# The plug-in on the other ARM controllers, alone (armel, arm64); from a
# Debian 11 sysroot alone, as a vendor's SDK builds it; on the oldest
# userland it supports (Debian 11 armhf, and its package); and in a host
# built with the old std::string ABI that links jsoncpp statically.
timed "ARM targets" scripts/test-arm-targets.sh
timed "SDK sysroot" scripts/test-sdk-sysroot.sh
timed "Debian 11" scripts/test-bullseye.sh
timed "host ABI" scripts/test-host-abi.sh

# A short run of every benchmark, so that they keep building and running.
timed benchmarks scripts/bench.sh --quick

# Every input the driver does not control, fuzzed for a bounded time each;
# and a long run with injected faults under the leak checker, in the core
# that the fuzzing's last round leaves free (five targets on two cores). The
# soak waits on its meter's timeouts a good part of its time.
FUZZ_BESIDE="SOAK_CYCLES=${SOAK_CYCLES:-10000} scripts/soak.sh" \
  FUZZ_SECONDS=${FUZZ_SECONDS:-60} timed "fuzzing and soak" scripts/fuzz.sh

echo "=== all tests passed in $SECONDS s"
