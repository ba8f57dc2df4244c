#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers, leak checks on) and runs each for a bounded time from its seed
# corpus. A crash, a leak or a sanitizer report fails the run. Findings are
# left in build/fuzz/findings/ to become regression tests.
#   FUZZ_SECONDS=60 scripts/fuzz.sh
# FUZZ_BESIDE names a command run as one more job once every target has
# started: in the core that the last round leaves free when the targets do
# not fill it (scripts/test.sh runs the soak there).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${FUZZ_SECONDS:-60}
dir=$root/build/fuzz
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DYD_SANITIZE=address,undefined -DYD_FUZZ=ON -DYD_WERROR=ON >/dev/null
cmake --build "$dir" --target fuzz_all -j "$jobs"

mkdir -p "$dir/findings"
targets=(control_request settings rule_file poll_cycle controller_config)

fuzz() {  # target: runs it for its time, its output in its log
  local target=$1 corpus=$dir/corpus/$1 dict=()
  mkdir -p "$corpus"
  cp -n "$root/fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
  [ -f "$root/fuzz/$target.dict" ] && dict=(-dict="$root/fuzz/$target.dict")
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$dir/fuzz/${target}_fuzz" "${dict[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -timeout=10 -print_final_stats=1 -artifact_prefix="$dir/findings/$target-" "$corpus" \
      >"$dir/$target.log" 2>&1
}

# Each target is one process on one core for its whole time: as many run
# at once as there are cores, each still for its own full time.
declare -A pid
for target in "${targets[@]}"; do
  while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz "$target" &
  pid[$target]=$!
done
beside=
if [ -n "${FUZZ_BESIDE:-}" ]; then
  while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  bash -c "$FUZZ_BESIDE" &
  beside=$!
fi

status=0
for target in "${targets[@]}"; do
  log=$dir/$target.log
  corpus=$dir/corpus/$target
  if wait "${pid[$target]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    echo "=== fuzz $target: $runs executions in ${seconds} s, corpus $(ls "$corpus" | wc -l), no finding"
  else
    echo "=== fuzz $target: FAILED"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -20
    status=1
  fi
done
if [ -n "$beside" ] && ! wait "$beside"; then
  echo "=== fuzz: beside it, FAILED: $FUZZ_BESIDE"
  status=1
fi
exit $status
