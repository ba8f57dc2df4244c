#!/usr/bin/env bash
# A controller's userland as a sysroot, made from Debian's packages: the C
# and C++ runtimes, jsoncpp, GoogleTest and Boost's headers of one Debian
# release for one architecture, unpacked as a vendor's SDK would hold them.
# The packages come from the archive this machine's apt uses. Made once;
# run again, it keeps a complete sysroot as it is (its links made relative,
# should an older run have left them absolute).
#
#   scripts/make-sysroot.sh SUITE ARCH DIR      e.g. bookworm armel build/sysroots/bookworm-armel
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 SUITE ARCH DIR" >&2; exit 2; }
suite=$1 arch=$2 dir=$3
# Debian 11's GoogleTest package files name gmock's library too, and
# find_package(GTest) fails without it.
case $suite in bullseye) cxx=libstdc++-10-dev gtest=libgtest-dev,libgmock-dev ;;
  bookworm) cxx=libstdc++-12-dev gtest=libgtest-dev ;;
  *) echo "make-sysroot: SUITE is bullseye or bookworm" >&2; exit 2 ;; esac
packages=libc6-dev,$cxx,libjsoncpp-dev,$gtest,libboost-dev
if [ "$(cat "$dir/.made-of" 2>/dev/null)" != "$suite $arch $packages" ]; then
  mirror=$("$(dirname "$0")"/debian-mirror.sh || true)
  [ -n "$mirror" ] || { echo "make-sysroot: no Debian archive in apt's sources" >&2; exit 2; }

  if [ "$(id -u)" -eq 0 ]; then mode=root; else mode=unshare; fi
  echo "making the $suite $arch sysroot in $dir"
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  mmdebstrap --quiet --mode=$mode --variant=extract --architectures="$arch" --include="$packages" \
    "$suite" "$dir" "deb $mirror $suite main" >/dev/null
  echo "$suite $arch $packages" >"$dir/.made-of"
fi

# The packages' links name the controller's own paths (libm.so ->
# /lib/<triple>/libm.so.6). Read from outside, an absolute link resolves on
# the build machine: into its own ARM libraries where it has them, or
# nowhere, and the linker then takes a static archive or fails
# ("Could NOT find Threads"). Relative, each stays inside the sysroot.
# /dev's links are the controller's to resolve, and are no library's.
# Each is made relative from its own directory's real place, and its target
# is not resolved on the way (ln --relative would follow a link not yet
# made relative out to the build machine's file).
root=$(realpath "$dir")
find "$root" -path "$root/dev" -prune -o -type l -lname '/*' -print | while IFS= read -r link; do
  from=$(realpath "$(dirname "$link")")
  ln -sfn "$(realpath -s -m --relative-to="$from" "$root$(readlink "$link")")" "$link"
done
broken=$(find "$dir" -path "$dir/dev" -prune -o -name '*.so*' -xtype l -print)
[ -z "$broken" ] || { printf 'make-sysroot: these links in %s lead nowhere:\n%s\n' "$dir" "$broken" >&2; exit 1; }
