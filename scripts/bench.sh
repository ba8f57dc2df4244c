#!/usr/bin/env bash
# The benchmarks: the plug-in's own cost per cycle (Google Benchmark), then
# devhost with yd2010.so side by side with a bare libmodbus loop and a
# pymodbus poller on the same simulated meter, at 9600 baud, and up to a
# thousand devices polled every second beside pollers of the same cadence.
# The ratios depend on the machine, so the output opens with it.
#   scripts/bench.sh [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/release
scripts/build-release.sh
min_time=0.5
[ "${1:-}" = "--quick" ] && min_time=0.01
. /etc/os-release
echo "=== machine: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
  "$(nproc) cores, Linux $(uname -r), $PRETTY_NAME; load average at the start" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
echo "=== the plug-in alone, per call"
"$build/bench/yd_cycle_bench" --benchmark_min_time="$min_time" --benchmark_color=false
echo "=== end to end"
/usr/bin/python3 bench/e2e_bench.py "$build" "$@"
echo "=== a day of history at one record a second, thinned for the page"
"$build/bench/yd_history_day_bench"
