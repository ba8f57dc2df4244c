#!/usr/bin/env bash
# The Debian packages, for the build machine (amd64) and the controller
# (armhf), and the plug-in's for the other ARM controllers (armel, arm64),
# into build/packages/:
#   yd2010-plugin_VERSION_ARCH.deb  yd2010.so alone, for a controller whose
#                                   own host loads it
#   devhost_VERSION_ARCH.deb        devhost, its library, yd2010-sim, the man
#                                   pages, the examples and the systemd unit
# Their dependencies come from the libraries they link (dpkg-shlibdeps);
# lintian checks each package and any error fails the run.
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
scripts/install-deps.sh build arm dpkg-dev lintian file
out=$root/build/packages
rm -rf "$out"
mkdir -p "$out"

package() {  # name, cmake arguments...
  local name=$1; shift
  local dir=$root/build/package-$name
  echo "=== package $name"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DYD_TESTS=OFF -DYD_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  (cd "$dir" && cpack -B "$out" >/dev/null)
}

package amd64
# A cross build does not pick Debian's multiarch library directory itself.
package armhf -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" \
  -DCMAKE_INSTALL_LIBDIR=lib/arm-linux-gnueabihf
for target in armel:arm-linux-gnueabi arm64:aarch64-linux-gnu; do
  arch=${target%%:*}
  echo "=== package $arch (the plug-in)"
  dir=$root/build/package-$arch
  scripts/configure-arm-target.sh "$arch" "$dir" -DCMAKE_INSTALL_PREFIX=/usr -DYD_TESTS=OFF \
    -DCMAKE_INSTALL_LIBDIR="lib/${target#*:}"
  cmake --build "$dir" -j "$jobs" >/dev/null
  (cd "$dir" && cpack -B "$out" >/dev/null)
done
rm -rf "$out/_CPack_Packages"

status=0
for deb in "$out"/*.deb; do
  echo "=== $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
  lintian --fail-on error "$deb" >"$out/lintian.log" 2>&1 || status=1
  # As root lintian says it would rather not be; the checks are the same.
  grep -v 'running with root privileges' "$out/lintian.log" || true
done
# Each plug-in package holds an object its controller's loader opens: the
# machine, and for 32-bit ARM the float ABI, as readelf reads them.
so_dir=$(mktemp -d)
for target in 'armhf:ARM:hard-float ABI' 'armel:ARM:soft-float ABI' 'arm64:AArch64:' \
  'amd64:X86-64:'; do
  IFS=: read -r arch machine flags <<<"$target"
  deb=$(ls "$out"/yd2010-plugin_*_"$arch".deb)
  dpkg-deb -x "$deb" "$so_dir/$arch"
  for so in $(find "$so_dir/$arch" -name '*.so'); do
    header=$(readelf -h "$so")
    grep -q "Machine:.*$machine" <<<"$header" && grep -q "Flags:.*$flags" <<<"$header" ||
      { echo "=== ${so#"$so_dir"/} in the $arch package is not for $machine $flags"; status=1; }
    # devhost reads the type's codes and values from the profile beside it.
    [ -f "${so%.so}.profile.json" ] ||
      { echo "=== ${so#"$so_dir"/} in the $arch package has no profile ($(basename "${so%.so}").profile.json) beside it"; status=1; }
  done
done
rm -rf "$so_dir"
# Multi-Arch: same lets a controller hold the plug-in of several
# architectures, as long as the files they share (their documentation) are
# the same in each; dpkg refuses the second otherwise.
shared=
for deb in "$out"/yd2010-plugin_*.deb; do
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] ||
    { echo "=== $(basename "$deb") is not Multi-Arch: same"; status=1; }
  these=$(dpkg-deb -I "$deb" md5sums | grep -v ' usr/lib/')
  if [ -z "$shared" ]; then shared=$these; elif [ "$these" != "$shared" ]; then
    echo "=== $(basename "$deb") shares files that differ from the other architectures':"
    diff <(echo "$shared") <(echo "$these") || true
    status=1
  fi
done
rm -f "$out/lintian.log"

# The unit, as systemd reads it, where systemd is (a build container may lack
# it): the ExecStart and man page it names are taken from this build.
if command -v systemd-analyze >/dev/null; then
  unit=$(mktemp -d)
  mkdir -p "$unit/man/man1"
  cp man/devhost.1 "$unit/man/man1/"
  sed "s|/usr/bin/devhost|$root/build/package-amd64/devhost|" packaging/devhost.service >"$unit/devhost.service"
  if MANPATH=$unit/man systemd-analyze verify "$unit/devhost.service"; then
    echo "=== devhost.service: systemd-analyze verify is clean"
  else
    status=1
  fi
  rm -rf "$unit"
fi
[ $status = 0 ] && echo "=== packages in build/packages, lintian without errors"
exit $status
