#!/usr/bin/env bash
# scripts/build-release.sh against a stand-in for cmake that prints what
# cmake and ninja print: it must show the build's progress (a line at each
# tenth into a pipe, one line updated in place on a terminal) and none of the
# compiler's output, keep all of that in build/build-release.log, and show
# the log's tail and fail when configuring or building fails.
#   build_release_test.sh BUILD_RELEASE_SCRIPT
set -u
# shellcheck source-path=SCRIPTDIR source=lines_in_order.sh
. "$(dirname "$0")/lines_in_order.sh"
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

mkdir -p "$work/tree/scripts" "$work/bin"
cp "$script" "$work/tree/scripts/build-release.sh"
printf '#!/bin/sh\nexit 0\n' >"$work/tree/scripts/install-deps.sh"
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$work/bin/dpkg-query"
cat >"$work/bin/cmake" <<'EOF'
#!/usr/bin/env bash
# -S ... configures; --build DIR [--target T...] runs $STEPS steps as ninja
# does, failing at step $FAILS_AT.
if [ "$1" = -S ]; then
  echo "-- The CXX compiler identification is GNU 12.2.0"
  [ -z "${CONFIGURE_FAILS:-}" ] || { echo "CMake Error at CMakeLists.txt:3 (find_package):"; exit 1; }
  exit 0
fi
echo "$*" >"$CALLS/build"
[ "$STEPS" -gt 0 ] || { echo "ninja: no work to do."; exit 0; }
echo "[1/1] Re-running CMake..."
for i in $(seq "$STEPS"); do
  status=${NINJA_STATUS:-[%f/%t] }
  status=${status//%f/$i}
  echo "${status//%t/$STEPS}Building CXX object o$i.cpp.o"
  [ "$i" -eq 3 ] && echo "o3.cpp:9:5: warning: unused variable 'x'"
  if [ "$i" = "${FAILS_AT:-}" ]; then
    printf '%s\n' "FAILED: o$i.cpp.o" "o$i.cpp:1:1: error: expected ';'" \
      "ninja: build stopped: subcommand failed."
    exit 1
  fi
done
EOF
chmod +x "$work/bin/"* "$work/tree/scripts/"*

# Arguments | steps | failing step, or "configure" | on a terminal? | the
# lines printed, in order | printed lines at most | one that must not be.
while IFS='|' read -r args steps fails terminal printed most absent; do
  rm -rf "$work/tree/build" "$work/calls"
  mkdir -p "$work/calls"
  run=(env PATH="$work/bin:$PATH" CALLS="$work/calls" STEPS="$steps" NINJA_STATUS='%p ' TERM=xterm)
  [ "$fails" = configure ] && run+=(CONFIGURE_FAILS=yes) || run+=(FAILS_AT="$fails")
  # shellcheck disable=SC2086
  if [ -n "$terminal" ]; then
    said=$(cd "$work/tree" && script -qec "$(printf '%q ' "${run[@]}" scripts/build-release.sh $args)" \
      /dev/null </dev/null | tr -d '\r')
  else
    said=$(cd "$work/tree" && "${run[@]}" scripts/build-release.sh $args 2>&1)
  fi
  status=$?
  what="build-release.sh $args ($steps steps${fails:+, $fails fails}${terminal:+, on a terminal})"
  if [ -n "$fails" ]; then
    [ $status -ne 0 ] || { echo "FAIL: $what: exited 0"; failures=$((failures + 1)); }
  elif [ $status -ne 0 ]; then
    echo "FAIL: $what: exited $status: $said"; failures=$((failures + 1))
  fi
  if ! line=$(first_line_missing "$said" "$printed"); then
    echo "FAIL: $what: expected \"$line\" (in this order), got: $said"; failures=$((failures + 1))
  fi
  if [ "$(wc -l <<<"$said")" -gt "$most" ]; then
    echo "FAIL: $what: more than $most lines: $said"; failures=$((failures + 1))
  fi
  if [ -n "$absent" ] && grep -qF -- "$absent" <<<"$said"; then
    echo "FAIL: $what: printed \"$absent\": $said"; failures=$((failures + 1))
  fi
  log=$work/tree/build/build-release.log
  if ! grep -qs "compiler identification" "$log" ||
    { [ "$fails" != configure ] && [ "$steps" -gt 3 ] && ! grep -qs "warning: unused variable" "$log"; }; then
    echo "FAIL: $what: cmake's or the compiler's output is not in build/build-release.log"
    failures=$((failures + 1))
  fi
  if [ -n "$args" ] && ! grep -qs -- "--target $args" "$work/calls/build"; then
    echo "FAIL: $what: did not build $args: $(cat "$work/calls/build" 2>/dev/null)"; failures=$((failures + 1))
  fi
done <<'CASES'
devhost yd2010|40|||building devhost, yd2010;building 0 %;building 10 %;building 50 %;building 100 %;built in|14|warning: unused
|300|||building everything;building 0 %;building 90 %;building 100 %;built in|14|Re-running
|0|||building everything;up to date|4|built in
devhost|40||yes|building, step 1 of 40;building, step 40 of 40;built in|5|building 10 %
devhost|40|7||building 10 %;the build failed; the last lines of build/build-release.log;error: expected ';';subcommand failed|40|built in
|40|configure||configuring failed; the last lines;CMake Error at CMakeLists.txt:3|10|building 0 %
CASES

[ $failures -eq 0 ] && echo "build-release: every case as expected"
exit $((failures > 0))
