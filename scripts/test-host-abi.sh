#!/usr/bin/env bash
# The plug-in as a host built another way loads it: with libstdc++'s old
# std::string ABI (_GLIBCXX_USE_CXX11_ABI=0) and jsoncpp linked statically
# into the host program, so yd2010.so takes jsoncpp from the process
# (YD_JSONCPP_FROM_HOST) and names no libjsoncpp. Debian builds jsoncpp and
# GoogleTest with the new ABI only, so both are built here the host's way:
# jsoncpp from Debian's source package (fetched by apt, which checks it
# against the archive's signed index), GoogleTest from libgtest-dev's
# sources. The plug-in's own tests then run as that host.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
work=$root/build/host-abi
prefix=$work/prefix
abi=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DCMAKE_CXX_FLAGS=-D_GLIBCXX_USE_CXX11_ABI=0 -DCMAKE_INSTALL_PREFIX="$prefix")

if [ ! -e "$prefix/.made" ]; then
  rm -rf "$work"
  mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/src"
  # jsoncpp's source package, from the archive and release this machine's
  # apt uses, through apt lists of its own: the system's are left alone.
  mirror=$(scripts/debian-mirror.sh || true)
  [ -n "$mirror" ] || { echo "test-host-abi: no Debian archive in apt's sources" >&2; exit 2; }
  . /etc/os-release
  echo "deb-src $mirror $VERSION_CODENAME main" >"$work/apt/sources.list"
  apt=(apt-get -qq -o Dir::Etc::SourceList="$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache::Archives="$work/apt/archives"
    -o Debug::NoLocking=1)
  echo "=== host ABI: jsoncpp's source from $mirror $VERSION_CODENAME"
  "${apt[@]}" update
  (cd "$work/src" && "${apt[@]}" source libjsoncpp >/dev/null 2>&1) ||
    { echo "test-host-abi: apt-get source libjsoncpp failed (dpkg-dev installed?)" >&2; exit 1; }
  jsoncpp=$(find "$work/src" -maxdepth 1 -type d -name 'libjsoncpp-*' | head -1)

  echo "=== host ABI: jsoncpp and GoogleTest with the old std::string ABI"
  cmake -S "$jsoncpp" -B "$work/jsoncpp" -G Ninja "${abi[@]}" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF -DJSONCPP_WITH_TESTS=OFF \
    -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF >/dev/null
  cmake --build "$work/jsoncpp" -j "$jobs" --target install >/dev/null
  cmake -S /usr/src/googletest -B "$work/googletest" -G Ninja "${abi[@]}" >/dev/null
  cmake --build "$work/googletest" -j "$jobs" --target install >/dev/null
  touch "$prefix/.made"
fi

echo "=== host ABI: the plug-in and its tests, old std::string ABI, jsoncpp from the host"
cmake -S "$root" -B "$work/plugin" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYD_WERROR=ON -DYD_PLUGIN_ONLY=ON \
  -DYD_TESTS=ON -DYD_TEST_PER_CASE="${YD_TEST_PER_CASE:-ON}" -DYD_CXX11_ABI=OFF -DYD_JSONCPP_FROM_HOST=ON -DCMAKE_PREFIX_PATH="$prefix" \
  -Djsoncpp_DIR="$prefix/lib/cmake/jsoncpp" -DGTest_DIR="$prefix/lib/cmake/GTest" >/dev/null
cmake --build "$work/plugin" -j "$jobs"
ctest --test-dir "$work/plugin" --output-on-failure -j "$jobs" --timeout 600
# Proof that it is the configuration asked for: the old ABI's std::string in
# the plug-in's undefined symbols, and no libjsoncpp among what it needs.
so=$work/plugin/plugins/yd2010.so
if nm -DC --undefined-only "$so" | grep -q '__cxx11'; then
  echo "=== host ABI: yd2010.so still uses the C++11 std::string" >&2; exit 1
fi
if readelf -d "$so" | grep -q 'NEEDED.*libjsoncpp'; then
  echo "=== host ABI: yd2010.so names libjsoncpp" >&2; exit 1
fi
echo "=== host ABI: passed"
