#!/usr/bin/env bash
# The vendor-SDK path as a machine without Debian's ARM libraries takes it
# (scripts/run-without-arm-libs.sh): the plug-in configured and built
# against a Debian 11 armhf sysroot alone, whose libpthread.so and libm.so
# are links that must resolve inside it, and its package's facts as the
# build reads them from the compiler and the sysroot: Architecture armhf,
# Depends on Debian 11's libjsoncpp24, or on no jsoncpp when the host gives
# it (YD_JSONCPP_FROM_HOST).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ -n "${YD_ARM_LIBS_HIDDEN:-}" ] || exec env YD_ARM_LIBS_HIDDEN=1 scripts/run-without-arm-libs.sh "$0" "$@"
jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS
sysroot=$root/build/sysroots/bullseye-armhf
scripts/make-sysroot.sh bullseye armhf "$sysroot"

status=0
check() {  # build dir, what the package must say: Architecture, then Depends
  local dir=$1 arch=$2 depends=$3 config said
  config=$(cat "$dir/CPackConfig.cmake")
  # Unset, cpack takes dpkg's architecture of the build machine.
  said=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' <<<"$config")
  [ "$said" = "$arch" ] ||
    { echo "=== $dir: the package's architecture is '${said:-unset}', not $arch"; status=1; }
  said=$(sed -n 's/^set(CPACK_DEBIAN_PLUGIN_PACKAGE_DEPENDS "\(.*\)")$/\1/p' <<<"$config")
  [ "$said" = "$depends" ] ||
    { echo "=== $dir: the package depends on '$said', not '$depends'"; status=1; }
}
# No YD_DEBIAN_ARCH: a vendor's build names none.
for variant in shared:libjsoncpp24 from-host:; do
  name=${variant%%:*} jsoncpp=${variant#*:}
  dir=$root/build/sdk-bullseye-armhf-$name
  echo "=== SDK build, Debian 11 armhf sysroot, jsoncpp $name: configure"
  # Configured afresh: a cached answer (Threads found) would hide a sysroot
  # that no longer gives it.
  rm -f "$dir/CMakeCache.txt"
  flags=()
  [ "$name" = from-host ] && flags=(-DYD_JSONCPP_FROM_HOST=ON)
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYD_WERROR=ON -DYD_PLUGIN_ONLY=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-sdk.cmake" -DYD_SDK_PREFIX=/usr/bin/arm-linux-gnueabihf- \
    -DYD_SDK_SYSROOT="$sysroot" "${flags[@]}" >/dev/null
  check "$dir" armhf "libc6 (>= 2.31), libgcc-s1, libstdc++6 (>= 10)${jsoncpp:+, $jsoncpp}"
done
# Built once: linked against the sysroot's runtimes, and checked against
# the baseline as every build is.
echo "=== SDK build, Debian 11 armhf sysroot: build"
cmake --build "$root/build/sdk-bullseye-armhf-shared" -j "$jobs" >/dev/null
[ $status = 0 ] && echo "=== SDK build, Debian 11 armhf sysroot: passed in $((SECONDS - start)) s"
exit $status
