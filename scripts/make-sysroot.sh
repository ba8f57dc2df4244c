#!/usr/bin/env bash
# A controller's userland as a sysroot, made from Debian's packages: the C
# and C++ runtimes, jsoncpp, GoogleTest and Boost's headers of one Debian
# release for one architecture, unpacked as a vendor's SDK would hold them.
# The packages come from the archive this machine's apt uses. Made once;
# run again, it keeps a complete sysroot as it is.
#
#   scripts/make-sysroot.sh SUITE ARCH DIR      e.g. bookworm armel build/sysroots/bookworm-armel
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 SUITE ARCH DIR" >&2; exit 2; }
suite=$1 arch=$2 dir=$3
case $suite in bullseye) cxx=libstdc++-10-dev ;; bookworm) cxx=libstdc++-12-dev ;;
  *) echo "make-sysroot: SUITE is bullseye or bookworm" >&2; exit 2 ;; esac
packages=libc6-dev,$cxx,libjsoncpp-dev,libgtest-dev,libboost-dev
[ "$(cat "$dir/.made-of" 2>/dev/null)" = "$suite $arch $packages" ] && exit 0

mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
[ -n "$mirror" ] || { echo "make-sysroot: no Debian archive in apt's sources" >&2; exit 2; }

if [ "$(id -u)" -eq 0 ]; then mode=root; else mode=unshare; fi
echo "making the $suite $arch sysroot in $dir"
rm -rf "$dir"
mkdir -p "$(dirname "$dir")"
mmdebstrap --quiet --mode=$mode --variant=extract --architectures="$arch" --include="$packages" \
  "$suite" "$dir" "deb $mirror $suite main" >/dev/null
echo "$suite $arch $packages" >"$dir/.made-of"
