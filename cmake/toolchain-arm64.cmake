# 64-bit ARM Linux (Debian arm64) with Debian's cross compiler and the arm64
# builds of the libraries through multiarch, as cmake/toolchain-armhf.cmake
# does for armhf (read it for why each setting is there). The Debian 11
# packages are built so (scripts/test-bullseye.sh packages); Debian 12's
# arm64 plug-in comes from a sysroot instead (scripts/configure-arm-target.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(YD_TARGET_TRIPLE aarch64-linux-gnu)
set(YD_DEBIAN_ARCH arm64)
set(CMAKE_C_COMPILER ${YD_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${YD_TARGET_TRIPLE}-g++)

set(CMAKE_LIBRARY_ARCHITECTURE ${YD_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${YD_TARGET_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only tests need the emulator.
find_program(YD_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(YD_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${YD_QEMU_AARCH64})
endif()

set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${YD_TARGET_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
