# A vendor's SDK for the controller: its cross compiler and the sysroot that
# holds the controller's userland (jsoncpp and Boost's headers among it).
# For the plug-in alone:
#
#   cmake -S . -B build/sdk -G Ninja -DYD_PLUGIN_ONLY=ON \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-sdk.cmake \
#     -DYD_SDK_PREFIX=/opt/vendor/bin/arm-vendor-linux-gnueabihf- \
#     -DYD_SDK_SYSROOT=/opt/vendor/sysroot
#
# YD_SDK_PREFIX is the compilers' path up to "gcc" and "g++"; YD_SDK_PROCESSOR
# (default arm) names the target's processor for CMake. With YD_SDK_EMULATOR
# (qemu-arm, say) the plug-in's tests (-DYD_TESTS=ON) run under it against
# the sysroot's libraries; YD_DEBIAN_ARCH names the package's architecture.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT YD_SDK_PROCESSOR)
  set(YD_SDK_PROCESSOR arm)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${YD_SDK_PROCESSOR})
if(NOT YD_SDK_PREFIX OR NOT YD_SDK_SYSROOT)
  message(FATAL_ERROR "toolchain-sdk.cmake: give -DYD_SDK_PREFIX=<path to the compilers up to gcc> "
                      "and -DYD_SDK_SYSROOT=<the controller's sysroot>")
endif()
# try_compile runs the toolchain file again, in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES YD_SDK_PREFIX YD_SDK_SYSROOT YD_SDK_PROCESSOR
  YD_SDK_EMULATOR YD_DEBIAN_ARCH)

set(CMAKE_C_COMPILER ${YD_SDK_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${YD_SDK_PREFIX}g++)
set(CMAKE_SYSROOT ${YD_SDK_SYSROOT})
# Libraries, headers and package files from the sysroot only; programs
# (readelf, cmake itself) from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(YD_SDK_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${YD_SDK_EMULATOR} -L ${YD_SDK_SYSROOT})
endif()
