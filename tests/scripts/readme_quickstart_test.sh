#!/bin/bash
# The README's quick start, run as a new user would type it: the sh blocks of
# its "Quick start" section, in order, in one shell, from a directory laid out
# as a checkout whose build/release is the build under test.
#   readme_quickstart_test.sh README BUILD_DIR
set -u
readme=$1
build=$(cd "$2" && pwd)
top=$(mktemp -d)
trap 'kill -- -"$pgid" 2>/dev/null; rm -rf "$top"' EXIT
pgid=

# The section runs from "## Quick start" to the next "## " heading; only
# blocks fenced as sh are commands (the build's block is left to the reader,
# as the build under test is already there).
awk '
  /^## / { in_section = ($0 ~ /^## Quick start/) }
  in_section && /^```sh$/ { in_block = 1; next }
  in_block && /^```$/ { in_block = 0; print ""; next }
  in_block { print }
' "$readme" >"$top/quickstart.sh"
if ! grep -q '[^[:space:]]' "$top/quickstart.sh"; then
  echo "FAIL: no sh block in the \"## Quick start\" section of $readme"
  exit 1
fi

mkdir -p "$top/checkout/build"
ln -s "$build" "$top/checkout/build/release"
cd "$top/checkout" || exit 1
# A process group of its own, so that whatever the commands leave running
# (the simulator, when a later command fails) ends with the test.
setsid bash -e "$top/quickstart.sh" >"$top/out" 2>&1 &
pgid=$!
for _ in $(seq 300); do kill -0 "$pgid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pgid" 2>/dev/null; then
  echo "FAIL: the quick start did not end within 30 s; it printed:"
  cat "$top/out"
  exit 1
fi
wait "$pgid"
status=$?
if [ $status -ne 0 ]; then
  echo "FAIL: the quick start stopped with status $status; the commands were:"
  cat "$top/quickstart.sh"
  echo "and they printed:"
  cat "$top/out"
  exit 1
fi
# The live view's last frame: phase A's voltage near the simulator's 230 V.
if ! grep -Eq 'A相电压 +2[23][0-9](\.[0-9]+)? ?V' "$top/out"; then
  echo "FAIL: the quick start printed no reading of phase A's voltage:"
  cat "$top/out"
  exit 1
fi
echo "the README's quick start ran: $(grep -c . "$top/quickstart.sh") lines"
