#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins for apt-get, dpkg and dpkg-query
# that say what Debian's say: it must ask apt for the named groups' missing
# packages only, tell their count and download size, show each stage's
# progress, keep apt's own output in its log, and show the log's tail when
# apt fails.
#   install_deps_test.sh INSTALL_DEPS_SCRIPT
set -u
# shellcheck source-path=SCRIPTDIR source=lines_in_order.sh
. "$(dirname "$0")/lines_in_order.sh"
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The script logs beside the tree it lies in: a tree of its own here.
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$script" "$work/tree/scripts/install-deps.sh"
chmod +x "$work/tree/scripts/install-deps.sh"

cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
# -W -f=FORMAT PACKAGE: installed when listed in $INSTALLED.
for p in $INSTALLED; do [ "$p" = "$3" ] && { printf 'install ok installed'; exit 0; }; done
exit 1
EOF
cat >"$work/bin/dpkg" <<'EOF'
#!/bin/sh
case $1 in --add-architecture) echo "$2" >>"$CALLS/architectures" ;; esac
EOF
cat >"$work/bin/sudo" <<'EOF'
#!/bin/sh
exec "$@"
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
case " $* " in
  *" update "*) echo "Reading package lists..."; exit 0 ;;
  *" nosuchpkg "*) echo "E: Unable to locate package nosuchpkg" >&2; exit 100 ;;
  *" --assume-no "*)
    printf '%s\n' "Reading package lists..." "The following NEW packages will be installed:" \
      "0 upgraded, 16 newly installed, 0 to remove and 0 not upgraded." \
      "Need to get 777 MB of archives." \
      "After this operation, 2,915 MB of additional disk space will be used." "Abort."
    exit 1 ;;
esac
printf '%s\n' "$@" | grep -v -e '^-' -e = | grep -vx install >"$CALLS/installed"
echo "Selecting previously unselected package libfoo."
printf '%s\n' "dlstatus:1:0:Retrieving file 1 of 3" "dlstatus:2:34.5:Retrieving file 2 of 3" \
  "dlstatus:3:99.9:Retrieving file 3 of 3" "pmstatus:dpkg-exec:0:Running dpkg" \
  "pmstatus:libfoo:armhf:51.2:Unpacking libfoo:armhf" "pmstatus:libfoo:armhf:100:Installed libfoo:armhf" >&3
[ -z "${APT_FAILS:-}" ] && exit 0
echo "E: Sub-process /usr/bin/dpkg returned an error code (1)" >&2
exit 100
EOF
chmod +x "$work/bin/"*

# Arguments | what is installed already | apt fails, and so the script? | the packages asked of apt (a few,
# in order, or "none") | one that must not be | the lines printed, in order ("" when none).
while IFS='|' read -r args installed fails asked not_asked printed; do
  calls=$work/calls
  rm -rf "$calls" "$work/tree/build"
  mkdir -p "$calls"
  # shellcheck disable=SC2086
  said=$(cd "$work/tree" && PATH="$work/bin:$PATH" CALLS=$calls INSTALLED=$installed APT_FAILS=$fails \
    scripts/install-deps.sh $args 2>&1)
  status=$?
  what="install-deps.sh $args"
  if [ -n "$fails" ]; then
    [ $status -ne 0 ] || { echo "FAIL: $what: apt failed, yet it exited 0"; failures=$((failures + 1)); }
  elif [ $status -ne 0 ]; then
    echo "FAIL: $what: exited $status: $said"; failures=$((failures + 1))
  fi
  got=$({ tr '\n' ' ' <"$calls/installed"; } 2>/dev/null)
  if [ "$asked" = none ]; then
    [ -z "$got" ] || { echo "FAIL: $what: asked apt for $got"; failures=$((failures + 1)); }
  elif ! grep -qE "^${asked// /( .*)? } " <<<"$got "; then
    echo "FAIL: $what: expected apt to be asked for $asked, got: $got"; failures=$((failures + 1))
  fi
  if [ -n "$not_asked" ] && grep -qw -- "$not_asked" <<<"$got"; then
    echo "FAIL: $what: asked apt for $not_asked too: $got"; failures=$((failures + 1))
  fi
  if [[ " $args " == *" arm "* ]] && ! grep -qx armhf "$calls/architectures" 2>/dev/null; then
    echo "FAIL: $what: the armhf architecture was not added"; failures=$((failures + 1))
  fi
  # Each expected line, in order, and apt's own lines never.
  if ! line=$(first_line_missing "$said" "$printed"); then
    echo "FAIL: $what: expected \"$line\" (in this order), got: $said"; failures=$((failures + 1))
  fi
  if [ -z "$printed" ] && [ -n "$said" ]; then
    echo "FAIL: $what: expected no output, got: $said"; failures=$((failures + 1))
  fi
  if [ -z "$fails" ] && grep -q "Selecting previously" <<<"$said"; then
    echo "FAIL: $what: printed apt's own output: $said"; failures=$((failures + 1))
  fi
  if [ "$asked" != none ] && ! grep -qs "Selecting previously" "$work/tree/build/install-deps.log"; then
    echo "FAIL: $what: apt's output is not in build/install-deps.log"; failures=$((failures + 1))
  fi
done <<'CASES'
build|||build-essential libjs-dygraphs|chromium|build: 16 missing;installing 16 packages with their dependencies, 777 MB to download;downloading 0 %;downloading 30 %;downloading 90 %;installing 0 %;installing 50 %;installing 100 %;done
build|build-essential cmake||ninja-build libjs-dygraphs|cmake|build: 14 missing
build tests|||build-essential libjs-dygraphs libgtest-dev chromium|clang|build, tests: 29 missing
--native|||build-essential chromium|crossbuild-essential-armhf|build, tests: 29 missing
arm|||crossbuild-essential-armhf libssl-dev:armhf|build-essential|adding the armhf architecture;arm: 13 missing
mbpoll lintian|lintian||mbpoll|build-essential|1 missing
build|build-essential cmake ninja-build pkg-config binutils libjsoncpp-dev libboost-dev libboost-date-time-dev libcli11-dev libmodbus-dev libmosquitto-dev libsqlite3-dev libsystemd-dev zlib1g-dev libssl-dev libjs-dygraphs||none|||
build||yes|build-essential||installing 50 %;apt-get install failed; the last lines of;Selecting previously;E: Sub-process /usr/bin/dpkg returned an error code (1)
build nosuchpkg||yes|none||working out what to install;E: Unable to locate package nosuchpkg
--bogus||yes|none||unknown option --bogus (the groups are build, tests, suite, arm)
CASES

[ $failures -eq 0 ] && echo "install-deps: every case as expected"
exit $((failures > 0))
