#!/usr/bin/env bash
# The whole system on a simulated meter: installs what is missing, builds,
# and runs devhost with yd2010.so against yd2010-sim on a pseudo-terminal in
# each alarm convention (1 unicom, 3 mobile, 5 thresholds), while the meter's
# phase A voltage rises through 240 V, falls below 210 V and comes home.
# Ends by itself with status 0.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/release

echo "building devhost, yd2010.so and yd2010-sim in build/release (the first time takes a few minutes)"
scripts/build-release.sh devhost yd2010 yd2010-sim

sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  sim_pid=
}
trap stop_sim EXIT

for mode in 1 3 5; do
  case $mode in
    1) title="mode 1, unicom: [AI] signals to the host's threshold check (above 240 V, below 210 V)" ;;
    3) title="mode 3, mobile: [ALARM] rules against the host's thresholds (2001 upper 240, 2002 lower 210)" ;;
    5) title="mode 5, thresholds: Up 240 V (clears at 235), Low 210 V (clears at 215)" ;;
  esac
  dir=$root/build/demo/mode$mode
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -r "$root/examples/mode$mode/." "$dir/"
  echo
  echo "################ $title"
  "$build/sim/yd2010-sim" --link "$dir/meter.pty" --scenario "$root/examples/scenario.json" \
    --no-noise >"$dir/sim.out" 2>"$dir/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do [ -s "$dir/sim.out" ] && break; sleep 0.05; done
  if [ ! -s "$dir/sim.out" ]; then
    echo "yd2010-sim did not start:" >&2
    cat "$dir/sim.err" >&2
    exit 1
  fi
  echo "meter: $(cat "$dir/sim.out") (linked at build/demo/mode$mode/meter.pty)"
  "$build/devhost" run "$dir/controller.json" --cycles 24
  stop_sim
  echo "(the plug-in's own lines are in build/demo/mode$mode/devhost-plugin.log)"
done
echo
echo "demo done"
