#!/usr/bin/env bash
# The plug-in on the oldest userland it supports, Debian 11 (glibc 2.31,
# GCC 10's libstdc++, jsoncpp 1.9.4): cross-built for armhf with Debian 11's
# own cross compiler and libraries, its tests run under qemu-arm against
# Debian 11's armhf libraries.
#
# On Debian 11 it does that here. Elsewhere it makes a Debian 11 system with
# mmdebstrap (once, kept in $YD_BULLSEYE_ROOT, /var/tmp/yd-bullseye by
# default), from the archive this machine's apt uses, and runs itself there
# on this source tree. Needs root, or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
packages=(cmake ninja-build binutils crossbuild-essential-armhf qemu-user libboost-dev
  libjsoncpp-dev:armhf libgtest-dev:armhf)

if grep -q '^11\.' /etc/debian_version 2>/dev/null; then
  dpkg --print-foreign-architectures | grep -qx armhf || "${sudo[@]}" dpkg --add-architecture armhf
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" >/dev/null
  fi
  dir=build/bullseye-armhf
  echo "=== Debian $(cat /etc/debian_version) armhf plug-in: configure and build"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYD_PLUGIN_ONLY=ON -DYD_TESTS=ON \
    -DYD_TEST_PER_CASE="${YD_TEST_PER_CASE:-ON}" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-armhf.cmake" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== Debian 11 armhf plug-in: test"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)  # CMake 3.18: no --test-dir
  echo "=== Debian 11 armhf plug-in: passed"
  exit 0
fi

# Not Debian 11 here: a Debian 11 system of its own, with the packages above.
command -v mmdebstrap >/dev/null && command -v mount >/dev/null || scripts/install-deps.sh
root=${YD_BULLSEYE_ROOT:-/var/tmp/yd-bullseye}
made_of="bullseye amd64,armhf ${packages[*]}"
if [ "$("${sudo[@]}" cat "$root/.made-of" 2>/dev/null)" != "$made_of" ]; then
  mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
  [ -n "$mirror" ] || { echo "test-bullseye: no Debian archive in apt's sources" >&2; exit 2; }
  echo "=== making a Debian 11 system in $root (once)"
  "${sudo[@]}" rm -rf --one-file-system "$root"
  list=$(IFS=,; echo "${packages[*]}")
  "${sudo[@]}" mmdebstrap --quiet --variant=apt --architectures=amd64,armhf --include="$list" \
    bullseye "$root" "deb $mirror bullseye main" "deb $mirror bullseye-updates main" >/dev/null
  echo "$made_of" | "${sudo[@]}" tee "$root/.made-of" >/dev/null
fi

# This tree, seen at /src there; the mounts live only in a namespace of
# their own, so nothing stays mounted when the run ends. Inside a chroot
# (a build container) / is no mount point and cannot be made private; the
# namespace then keeps the propagation it was given.
propagation=private
"${sudo[@]}" unshare --mount --propagation private true 2>/dev/null || propagation=unchanged
"${sudo[@]}" unshare --mount --propagation "$propagation" bash -c '
  set -e; r=$1 src=$2
  mkdir -p "$r/src"
  mount --bind "$src" "$r/src"
  mount -t proc proc "$r/proc"; mount --rbind /dev "$r/dev"; mount -t tmpfs tmpfs "$r/tmp"
  exec chroot "$r" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    YD_TEST_PER_CASE="$3" bash /src/scripts/test-bullseye.sh' _ "$root" "$PWD" "${YD_TEST_PER_CASE:-ON}"
