#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and only
# those that are missing. Safe to run again. Root, or a user with sudo.
#
# Besides the build machine's own toolchain it installs the armhf target's:
# Debian's cross compilers, qemu-arm to run the target's tests, and the
# armhf builds of the libraries we link, through multiarch. For armel and
# arm64 it installs what the plug-in and its own tests need. Boost is used
# for its headers only, and those are the same for every architecture, so
# the build machine's libboost-dev serves the targets too.
set -euo pipefail

# --native: only what a build for this machine and its tests need
# (scripts/test.sh quick), without the targets' toolchains and libraries,
# the sanitizers' runtime or the style tools.
native_only=false
if [ "${1:-}" = --native ]; then native_only=true; shift; fi

packages=(
  build-essential cmake ninja-build pkg-config binutils
  libjsoncpp-dev libboost-dev libboost-date-time-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  libmodbus-dev python3-pymodbus mbpoll
  # pymodbus only recommends it, and recommends are not installed below,
  # yet its client does not import without it.
  python3-serial-asyncio
  libmosquitto-dev mosquitto mosquitto-clients
  libsqlite3-dev libsystemd-dev zlib1g-dev
  # devhost's HTTPS; its tests make a certificate with the openssl command.
  libssl-dev openssl
  # The time tests name their zones (Europe/Berlin) as a controller does;
  # without the zone files glibc takes every zone for UTC.
  tzdata
  # devhost's page: Debian's dygraphs is built into devhost; the tests load
  # the page in chromium (its screenshot wants a font with Chinese glyphs)
  # and check /metrics with promtool.
  libjs-dygraphs chromium fonts-wqy-microhei prometheus
)
if ! $native_only; then
  packages+=(
    crossbuild-essential-armhf qemu-user
    libjsoncpp-dev:armhf libgtest-dev:armhf libgmock-dev:armhf
    crossbuild-essential-armel crossbuild-essential-arm64
    # A Debian 11 system for the plug-in's oldest userland, and jsoncpp's
    # source for hosts built another way (scripts/test-bullseye.sh,
    # scripts/test-host-abi.sh).
    mmdebstrap dpkg-dev mount
    # The service's test boots a Debian 12 system (scripts/test-service.sh).
    systemd-container
    libmodbus-dev:armhf libmosquitto-dev:armhf libsqlite3-dev:armhf libsystemd-dev:armhf zlib1g-dev:armhf
    libssl-dev:armhf
    clang libclang-rt-14-dev clang-format clang-tidy
  )
fi
packages+=("$@")

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

# The targets' packages are only known to apt once dpkg takes their architectures.
$native_only || for arch in armhf; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "adding the $arch architecture"
    "${sudo[@]}" dpkg --add-architecture "$arch"
  fi
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
