#!/bin/sh
# scripts/check-layers.sh against small trees of one include each: it must
# refuse each way an include can run back, and pass one that runs down.
#   check_layers_test.sh CHECK_LAYERS_SCRIPT
set -u
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

# FILE, what it includes, and what the check says: "" when it passes.
while IFS='|' read -r file include expected; do
  rm -rf "$tree"/*
  mkdir -p "$tree/$(dirname "$file")"
  printf '#include "%s"\n' "$include" >"$tree/$file"
  said=$("$check" "$tree" 2>&1)
  status=$?
  if [ -z "$expected" ]; then
    [ $status -eq 0 ] || { echo "FAIL: $file -> $include refused: $said"; failures=$((failures + 1)); }
  elif [ $status -eq 0 ] || ! printf '%s' "$said" | grep -qF "$expected"; then
    echo "FAIL: $file -> $include: expected a refusal with \"$expected\", got ($status): $said"
    failures=$((failures + 1))
  fi
done <<'CASES'
devhost/serve/a.cpp|devhost/format/b.h|
devhost/serve/a.cpp|host/b.h|
devhost/http/a.cpp|devhost/serve/b.h|
device/a.cpp|meter/b.h|
devhost/format/a.h|devhost/serve/b.h|devhost/format/a.h:1: includes "devhost/serve/b.h", but serve lies above format
devhost/mqtt/a.cpp|devhost/control/b.h|but control lies beside mqtt
devhost/history/a.cpp|devhost/events/b.h|but events lies above history
devhost/serve/a.cpp|meter/b.h|devhost knows a device only through host/
devhost/a.cpp|devhost/format/b.h|devhost/a.cpp: lies in none of devhost's folders
devhost/extra/a.cpp|devhost/format/b.h|devhost/extra/ is in no level
alarm/a.h|publish/b.h|but publish lies beside alarm
meter/a.h|device/b.h|but device lies above meter
host/a.h|devhost/link/b.h|devhost/ is no folder of the plug-in
CASES
[ $failures -eq 0 ] && echo "check-layers: every case as expected"
exit $((failures > 0))
