#!/usr/bin/env bash
# Configures a plug-in-only build for one of the ARM controllers besides
# armhf, as a vendor's SDK would build it: Debian's cross compiler for the
# architecture and a sysroot of Debian 12's userland for it
# (scripts/make-sysroot.sh), through cmake/toolchain-sdk.cmake. Tests run
# under qemu's user-mode emulator against the sysroot's libraries.
#
#   scripts/configure-arm-target.sh ARCH BUILD_DIR [cmake arguments...]
#     ARCH  armel  ARMv5TE and later, soft float (arm-linux-gnueabi)
#           arm64  AArch64 (aarch64-linux-gnu)
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 armel|arm64 BUILD_DIR [cmake arguments...]" >&2; exit 2; }
arch=$1 dir=$2
shift 2
cd "$(dirname "$0")/.."
case $arch in
  armel) triple=arm-linux-gnueabi cpu=arm qemu=qemu-arm ;;
  arm64) triple=aarch64-linux-gnu cpu=aarch64 qemu=qemu-aarch64 ;;
  *) echo "configure-arm-target: ARCH is armel or arm64" >&2; exit 2 ;;
esac
sysroot=$PWD/build/sysroots/bookworm-$arch
scripts/make-sysroot.sh bookworm "$arch" "$sysroot"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYD_WERROR=ON -DYD_PLUGIN_ONLY=ON \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-sdk.cmake" -DYD_SDK_PREFIX="/usr/bin/$triple-" \
  -DYD_SDK_SYSROOT="$sysroot" -DYD_SDK_PROCESSOR=$cpu -DYD_SDK_EMULATOR=$qemu -DYD_DEBIAN_ARCH="$arch" \
  "$@" >/dev/null
