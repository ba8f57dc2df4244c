# 64-bit ARM Linux (Debian arm64) with Debian's cross compiler and the arm64
# builds of the libraries through multiarch, as cmake/toolchain-armhf.cmake
# does for armhf (cmake/multiarch-cross.cmake says why each setting is
# there). The Debian 11 packages are built so (scripts/test-bullseye.sh
# packages); Debian 12's arm64 plug-in comes from a sysroot instead
# (scripts/configure-arm-target.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(YD_TARGET_TRIPLE aarch64-linux-gnu)
set(YD_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch-cross.cmake)

# Only tests need the emulator.
find_program(YD_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(YD_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${YD_QEMU_AARCH64})
endif()
