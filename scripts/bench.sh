#!/usr/bin/env bash
# The benchmarks: the plug-in's own cost per cycle (Google Benchmark), then
# devhost with yd2010.so side by side with a bare libmodbus loop and a
# pymodbus poller on the same simulated meter, at 9600 baud, and at scale.
#   scripts/bench.sh [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/release
scripts/build-release.sh
min_time=0.5
[ "${1:-}" = "--quick" ] && min_time=0.01
echo "=== the plug-in alone, per call"
"$build/bench/yd_cycle_bench" --benchmark_min_time="$min_time" --benchmark_color=false
echo "=== end to end"
/usr/bin/python3 bench/e2e_bench.py "$build" "$@"
