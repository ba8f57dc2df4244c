#!/usr/bin/env bash
# Installs the Debian packages that are asked for, and only those that are
# missing. Safe to run again. Root, or a user with sudo.
#
#   scripts/install-deps.sh                    every group: the whole suite's
#   scripts/install-deps.sh build              what building and running devhost,
#                                              the plug-in and the simulator need
#   scripts/install-deps.sh build tests        and what the build machine's tests add
#   scripts/install-deps.sh build PACKAGE...   and a script's own few, by name
#
# The groups:
#   build  the compiler, cmake and the libraries devhost, yd2010.so and
#          yd2010-sim link; enough for scripts/demo.sh
#   tests  what the tests of the build machine's build add: GoogleTest and
#          Google Benchmark, a mosquitto broker, chromium, promtool, pymodbus
#   suite  what only the whole suite adds: clang's sanitizer and fuzzer
#          runtime, the style tools, and the tools that make Debian systems
#          to run packages and the service in
#   arm    the ARM targets: Debian's cross compilers, qemu-arm to run the
#          armhf target's tests, and the armhf builds of the libraries we link,
#          through multiarch. Boost is used for its headers only, and those
#          are the same for every architecture, so the build machine's serve.
# --native is "build tests", as scripts/test.sh quick asks.
#
# apt's own output goes to build/install-deps.log; what is printed is what
# is installed, its download size, and the progress of each stage. On a
# failure the log's last lines are printed.
set -euo pipefail
cd "$(dirname "$0")/.."

group_build=(
  build-essential cmake ninja-build pkg-config binutils
  libjsoncpp-dev libboost-dev libboost-date-time-dev libcli11-dev
  libmodbus-dev libmosquitto-dev libsqlite3-dev libsystemd-dev zlib1g-dev
  # devhost's HTTPS.
  libssl-dev
  # devhost's page plots with Debian's dygraphs, built into devhost.
  libjs-dygraphs
)
group_tests=(
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-pymodbus mbpoll
  # pymodbus only recommends it, and recommends are not installed below,
  # yet its client does not import without it.
  python3-serial-asyncio
  mosquitto mosquitto-clients
  # The HTTPS tests make a certificate with the openssl command.
  openssl
  # The time tests name their zones (Europe/Berlin) as a controller does;
  # without the zone files glibc takes every zone for UTC.
  tzdata
  # The tests load devhost's page in chromium (its screenshot wants a font
  # with Chinese glyphs) and check /metrics with promtool.
  chromium fonts-wqy-microhei prometheus
)
group_suite=(
  clang libclang-rt-14-dev clang-format clang-tidy
  # A Debian 11 system for the plug-in's oldest userland, and jsoncpp's
  # source for hosts built another way (scripts/test-bullseye.sh,
  # scripts/test-host-abi.sh).
  mmdebstrap dpkg-dev mount
  # The service's test boots a Debian 12 system (scripts/test-service.sh).
  systemd-container
)
group_arm=(
  crossbuild-essential-armhf qemu-user
  libjsoncpp-dev:armhf libgtest-dev:armhf libgmock-dev:armhf
  libmodbus-dev:armhf libmosquitto-dev:armhf libsqlite3-dev:armhf libsystemd-dev:armhf
  zlib1g-dev:armhf libssl-dev:armhf
  crossbuild-essential-armel crossbuild-essential-arm64
)

groups=()
packages=()
for arg in "$@"; do
  case $arg in
    --native) groups+=(build tests) ;;
    build | tests | suite | arm) groups+=("$arg") ;;
    -*) echo "install-deps: unknown option $arg (the groups are build, tests, suite, arm)" >&2; exit 2 ;;
    *) packages+=("$arg") ;;
  esac
done
[ $# -gt 0 ] || groups=(build tests suite arm)
for g in "${groups[@]}"; do
  case $g in
    build) packages+=("${group_build[@]}") ;;
    tests) packages+=("${group_tests[@]}") ;;
    suite) packages+=("${group_suite[@]}") ;;
    arm) packages+=("${group_arm[@]}") ;;
  esac
done

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

mkdir -p build
log=$PWD/build/install-deps.log
: >"$log"
failed() {  # what failed
  echo "install-deps: $1 failed; the last lines of $log:" >&2
  tail -n 25 "$log" >&2
  exit 1
}

# The targets' packages are only known to apt once dpkg takes their architectures.
for p in "${missing[@]}"; do
  case $p in *:armhf) ;; *) continue ;; esac
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    echo "install-deps: adding the armhf architecture"
    "${sudo[@]}" dpkg --add-architecture armhf
  fi
  break
done

what=${groups[*]:-}
what=${what// /, }
echo "install-deps: ${what:+$what: }${#missing[@]} missing; reading the archive's lists"
"${sudo[@]}" apt-get update -q >>"$log" 2>&1 || failed "apt-get update"

apt_install=(env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get install --no-install-recommends)
# apt says the size before it asks; told no, it stops there (and exits 1).
plan=$("${sudo[@]}" "${apt_install[@]}" --assume-no "${missing[@]}" 2>&1) || true
echo "$plan" >>"$log"
count=$(sed -n 's/^.* \([0-9]\+\) newly installed.*$/\1/p' <<<"$plan")
size=$(sed -n 's/^Need to get \([^ ]\+ [^ ]\+\)\( of archives\|\/\).*$/\1/p' <<<"$plan")
[ -n "$count" ] || failed "apt-get install (working out what to install)"
echo "install-deps: installing $count packages with their dependencies, ${size:-nothing} to download"

# apt's status lines (APT::Status-Fd) give each stage's percentage; a line
# at each tenth keeps a slow download or unpack visibly moving. A package's
# name may hold a colon (libfoo:armhf), so the percentage is the first number
# after it.
progress() {
  awk -F: '
    $1 == "dlstatus" { stage = "downloading"; from = 3 }
    $1 == "pmstatus" { stage = "installing"; from = 3 }
    stage == "" { next }
    {
      pct = -1
      for (i = from; i <= NF; i++) if ($i ~ /^[0-9]+(\.[0-9]+)?$/) { pct = $i; break }
      if (stage != last) { last = stage; shown = -1 }
      if (pct >= 0 && int(pct / 10) > shown) {
        shown = int(pct / 10)
        printf "install-deps: %s %d %%\n", stage, shown * 10
        fflush()
      }
      stage = ""
    }'
}
# sudo closes every descriptor but the first three, so the status descriptor
# is made on its far side: apt's output to the log, its status lines to the pipe.
"${sudo[@]}" bash -c 'exec "$@" 3>&1 1>&2' _ "${apt_install[@]}" -y -o APT::Status-Fd=3 "${missing[@]}" \
  2>>"$log" | progress || failed "apt-get install"
echo "install-deps: done (apt's log: build/install-deps.log)"
