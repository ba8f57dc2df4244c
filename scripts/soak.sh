#!/usr/bin/env bash
# A long run of devhost with yd2010.so against yd2010-sim with injected
# faults, in the AddressSanitizer build (leak checks on): no leak, flat
# memory, every completed cycle in history.
#   SOAK_CYCLES=20000 scripts/soak.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/asan
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DYD_SANITIZE=address,undefined -DYD_WERROR=ON >/dev/null
cmake --build "$build" --target devhost yd2010 yd2010-sim >/dev/null
/usr/bin/python3 tests/soak/soak.py "$build" "${SOAK_CYCLES:-20000}"
