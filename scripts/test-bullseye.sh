#!/usr/bin/env bash
# The plug-in on the oldest userland it supports, Debian 11 (glibc 2.31,
# GCC 10's libstdc++, jsoncpp 1.9.4): cross-built for armhf with Debian 11's
# own cross compiler and libraries, its tests run under qemu-arm against
# Debian 11's armhf libraries, and made into its Debian 11 package, whose
# dependencies Debian 11's dpkg must find satisfied.
#
#   scripts/test-bullseye.sh            that, the test command's part
#   scripts/test-bullseye.sh packages   the plug-in's Debian 11 packages for
#                                       armhf, arm64 and amd64, without tests
#
# The packages are yd2010-plugin_VERSION~deb11u1_ARCH.deb in
# build/packages-deb11/: their dependencies from dpkg-shlibdeps against
# Debian 11's libraries (libjsoncpp24), their version below the Debian 12
# packages' own.
#
# On Debian 11 it does that here. Elsewhere it makes a Debian 11 system with
# mmdebstrap (once, kept in $YD_BULLSEYE_ROOT, /var/tmp/yd-bullseye by
# default, or /var/tmp/yd-bullseye-packages for the packages), from the
# archive this machine's apt uses, and runs itself there on this source
# tree. Needs root, or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  "") mode=test ;;
  packages) mode=packages ;;
  *) echo "usage: $0 [packages]" >&2; exit 2 ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
# cpack's dpkg-shlibdeps and dpkg-checkbuilddeps are dpkg-dev's, which the
# cross toolchain brings.
packages=(cmake ninja-build binutils crossbuild-essential-armhf qemu-user libboost-dev
  libjsoncpp-dev:armhf libgtest-dev:armhf)
architectures=(armhf)
if [ $mode = packages ]; then
  packages+=(g++ libjsoncpp-dev crossbuild-essential-arm64 libjsoncpp-dev:arm64)
  architectures+=(arm64)
fi
suffix='~deb11u1'
out=$PWD/build/packages-deb11

# The plug-in alone, configured for its package: installed under /usr, in
# the architecture's multiarch directory.
configure() {  # dir, multiarch triple, cmake arguments...
  local dir=$1 triple=$2; shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYD_WERROR=ON -DYD_PLUGIN_ONLY=ON \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$triple" \
    -DYD_PACKAGE_VERSION_SUFFIX="$suffix" "$@" >/dev/null
}
# Its package, and the dependencies it names held up against this Debian
# 11's own packages, as installed for the package's architecture: a name or
# a version Debian 11 does not have fails.
package() {  # dir, Debian architecture
  local dir=$1 arch=$2
  mkdir -p "$out"
  (cd "$dir" && cpack -B "$out" >/dev/null 2>&1)
  rm -rf "$out/_CPack_Packages"
  local deb depends
  deb=$(ls "$out"/yd2010-plugin_*"$suffix"_"$arch".deb)
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "=== $(basename "$deb"): Depends: $depends"
  if ! dpkg-checkbuilddeps -a "$arch" -d "$depends" /dev/null >"$dir/depends.log" 2>&1; then
    grep -v warning "$dir/depends.log" >&2
    echo "=== $(basename "$deb") depends on what Debian 11 does not have (above)" >&2
    return 1
  fi
}

if grep -q '^11\.' /etc/debian_version 2>/dev/null; then
  for arch in "${architectures[@]}"; do
    dpkg --print-foreign-architectures | grep -qx "$arch" || "${sudo[@]}" dpkg --add-architecture "$arch"
  done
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
  if [ $mode = packages ]; then
    rm -f "$out"/yd2010-plugin_*"$suffix"_*.deb
    for target in armhf:arm-linux-gnueabihf arm64:aarch64-linux-gnu amd64:x86_64-linux-gnu; do
      arch=${target%%:*} triple=${target#*:} dir=build/package-deb11-${target%%:*}
      echo "=== Debian 11 $arch plug-in: package"
      toolchain=()
      [ "$arch" = amd64 ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-$arch.cmake")
      configure "$dir" "$triple" -DYD_TESTS=OFF "${toolchain[@]}"
      cmake --build "$dir" -j "$jobs" >/dev/null
      package "$dir" "$arch"
    done
    echo "=== Debian 11 packages in $out"
    exit 0
  fi
  dir=build/bullseye-armhf
  echo "=== Debian $(cat /etc/debian_version) armhf plug-in: configure and build"
  configure "$dir" arm-linux-gnueabihf -DYD_TESTS=ON -DYD_TEST_PER_CASE="${YD_TEST_PER_CASE:-ON}" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-armhf.cmake"
  cmake --build "$dir" -j "$jobs"
  echo "=== Debian 11 armhf plug-in: test"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)  # CMake 3.18: no --test-dir
  package "$dir" armhf
  echo "=== Debian 11 armhf plug-in: passed"
  exit 0
fi

# Not Debian 11 here: a Debian 11 system of its own, with the packages above.
command -v mmdebstrap >/dev/null && command -v mount >/dev/null || scripts/install-deps.sh suite
if [ $mode = packages ]; then root=/var/tmp/yd-bullseye-packages; else root=/var/tmp/yd-bullseye; fi
root=${YD_BULLSEYE_ROOT:-$root}
arch_list=$(IFS=,; echo "amd64,${architectures[*]}")
made_of="bullseye $arch_list ${packages[*]}"
if [ "$("${sudo[@]}" cat "$root/.made-of" 2>/dev/null)" != "$made_of" ]; then
  mirror=$(scripts/debian-mirror.sh || true)
  [ -n "$mirror" ] || { echo "test-bullseye: no Debian archive in apt's sources" >&2; exit 2; }
  echo "=== making a Debian 11 system in $root (once)"
  "${sudo[@]}" rm -rf --one-file-system "$root"
  list=$(IFS=,; echo "${packages[*]}")
  "${sudo[@]}" mmdebstrap --quiet --variant=apt --architectures="$arch_list" --include="$list" \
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
    YD_TEST_PER_CASE="$3" bash /src/scripts/test-bullseye.sh $4' _ "$root" "$PWD" "${YD_TEST_PER_CASE:-ON}" "${1:-}"
