#!/usr/bin/env bash
# Installs what is missing and builds the release configuration in
# build/release, the same one scripts/test.sh builds: the given targets, or
# everything.
#   scripts/build-release.sh [TARGET...]
# It installs what the build needs and no more; the tests and benchmarks are
# configured when their libraries are there (scripts/install-deps.sh tests),
# so a first run costs a build, not the test suite's packages.
#
# On a new machine the build is the longest part of a first run, so it says
# what it does: ninja's count of steps done, on one line updated in place on
# a terminal, or a line at each tenth when the output is a file or a pipe.
# cmake's and the compiler's own output goes to build/build-release.log; on
# a failure the log's last lines are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh build
tests=ON
for p in libgtest-dev libgmock-dev libbenchmark-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || tests=OFF
done
[ $tests = ON ] || echo "(the tests are not configured: scripts/install-deps.sh tests installs what they need)"

mkdir -p build
log=$root/build/build-release.log
: >"$log"
failed() {  # what failed
  echo "build-release: $1 failed; the last lines of build/build-release.log:" >&2
  tail -n 40 "$log" >&2
  exit 1
}
terminal=no
if [ -t 1 ] && [ "${TERM:-dumb}" != dumb ]; then terminal=yes; fi

# ninja's status line, whatever the user's NINJA_STATUS says: "[done/all] ".
# Its own steps (cmake run again when a CMakeLists.txt changed) are no part
# of the build's count.
progress() {
  awk -v terminal="$terminal" -v logfile="$log" '
    { print >> logfile; fflush(logfile) }
    /Re-running CMake|Re-checking globbed directories/ { next }
    match($0, /^\[[0-9]+\/[0-9]+\] /) {
      split(substr($0, 2, RLENGTH - 3), step, "/")
      done = step[1] + 0; all = step[2] + 0
      if (all != total) { total = all; shown = -1 }
      if (terminal == "yes") {
        printf "\rbuild-release: building, step %d of %d\033[K", done, all
        fflush()
        drawn = 1
      } else if (int(done * 10 / all) > shown) {
        shown = int(done * 10 / all)
        printf "build-release: building %d %%\n", shown * 10
        fflush()
      }
    }
    END { if (drawn) printf "\n" }'
}

what=${*:-everything}
echo "build-release: configuring build/release (cmake's output: build/build-release.log)"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DYD_TESTS=$tests -DYD_BENCH=$tests -DYD_WERROR=ON >>"$log" 2>&1 || failed "configuring"
echo "build-release: building ${what// /, }"
start=$SECONDS
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
NINJA_STATUS='[%f/%t] ' cmake --build "$root/build/release" "${targets[@]}" 2>&1 | progress ||
  failed "the build"
if grep -q '^ninja: no work to do' "$log"; then
  echo "build-release: up to date"
else
  echo "build-release: built in $((SECONDS - start)) s"
fi
