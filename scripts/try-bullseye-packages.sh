#!/usr/bin/env bash
# The plug-in's Debian 11 packages on a new Debian 11 machine:
#
#   FRESH_SUITE=bullseye ../shared/fresh-machine/run.sh scripts/try-bullseye-packages.sh
#
# It builds them here (scripts/test-bullseye.sh packages), installs the
# amd64 one with apt on a system that has no jsoncpp left, so that apt must
# find every dependency in Debian 11's archive, and polls yd2010-sim once
# through the installed yd2010.so. devhost does not build on Debian 11, so
# the host is yd-poll-once (tests/debian11), the framework and libmodbus
# around the plug-in; the simulator is built here from its sources.
set -euo pipefail
cd "$(dirname "$0")/.."
grep -q '^11\.' /etc/debian_version 2>/dev/null ||
  { echo "try-bullseye-packages: this is for a Debian 11 machine (FRESH_SUITE=bullseye)" >&2; exit 2; }
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
apt_get() { DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -y -qq --no-install-recommends "$@" >/dev/null; }

scripts/test-bullseye.sh packages
deb=$(ls build/packages-deb11/yd2010-plugin_*~deb11u1_amd64.deb)

echo "=== install $(basename "$deb") where no jsoncpp is"
apt_get purge libjsoncpp24
apt_get autoremove
apt_get install "./$deb"
echo "=== installed: $(dpkg-query -W -f='${Package} ${Version} ${Architecture}, with ' yd2010-plugin)$(
  dpkg-query -W -f='${Package} ${Version}' "libjsoncpp24:$(dpkg --print-architecture)")"
plugin=$(dpkg -L yd2010-plugin | grep '/yd2010\.so$')

echo "=== yd2010-sim and yd-poll-once: build"
apt_get install cmake ninja-build g++ pkg-config libjsoncpp-dev libboost-dev libmodbus-dev
cmake -S tests/debian11 -B build/debian11 -G Ninja >/dev/null
cmake --build build/debian11 >/dev/null

echo "=== poll yd2010-sim through $plugin"
out=$(mktemp)
# Built without its command line, it serves Modbus TCP on a free port, without noise.
build/debian11/yd2010-sim >"$out" &
sim=$!
trap 'kill $sim 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 100); do
  grep -q '^tcp ' "$out" && break
  sleep 0.05
done
port=$(sed -n 's/^tcp 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out")
[ -n "$port" ] || { echo "=== yd2010-sim said no port:"; cat "$out"; exit 1; }
build/debian11/yd-poll-once "$plugin" "$port"
echo "=== the Debian 11 package installs and polls"
