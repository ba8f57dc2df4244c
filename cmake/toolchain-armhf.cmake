# The controller's target: 32-bit ARM Linux, hard-float EABI (Debian armhf).
#
#   cmake -S . -B build/armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# Compilers come from crossbuild-essential-armhf; the libraries we link
# (jsoncpp, GoogleTest, ...) are the armhf builds of Debian's packages,
# installed beside the build machine's own through multiarch, so their files
# live under /usr/lib/arm-linux-gnueabihf and their CMake package files under
# /usr/lib/arm-linux-gnueabihf/cmake. Test executables run under qemu-arm.
# scripts/install-deps.sh installs all of it.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(YD_TARGET_TRIPLE arm-linux-gnueabihf)
set(YD_DEBIAN_ARCH armhf)  # the packages' architecture
include(${CMAKE_CURRENT_LIST_DIR}/multiarch-cross.cmake)

# ctest, and anything else that runs a target executable, goes through the
# user-mode emulator, with the target's loader and libraries from the real
# root (libc6:armhf and the other multiarch packages). The cross runtime
# under /usr/arm-linux-gnueabihf is older than libc6:armhf, and mixing its
# loader with the newer libc crashes the first pthread_create.
find_program(YD_QEMU_ARM NAMES qemu-arm qemu-arm-static)
if(NOT YD_QEMU_ARM)
  message(FATAL_ERROR "qemu-arm not found: run scripts/install-deps.sh (Debian package qemu-user)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${YD_QEMU_ARM})

# GCC notes on every std::pair or struct of doubles passed by value that its
# ARM calling convention changed in GCC 7.1. The plug-in and its host are
# built by one compiler, so the note tells nothing.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
