# What a cross build with Debian's cross compiler for YD_TARGET_TRIPLE and
# the target's libraries installed through multiarch needs; the toolchain
# files set the triple and include this.
set(CMAKE_C_COMPILER ${YD_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${YD_TARGET_TRIPLE}-g++)

# Debian's cross compilers use / as their sysroot and pick the target's
# multiarch directories themselves. CMake has to be told the same: with the
# library architecture set, find_library and find_package look in
# <prefix>/lib/<triple> and never in the build machine's own
# multiarch directory, whose libraries and package files would link but not
# run (or not link at all) on the target.
set(CMAKE_LIBRARY_ARCHITECTURE ${YD_TARGET_TRIPLE})
# /usr/<triple> holds the cross C and C++ runtimes; / holds every
# multiarch -dev package. Tools (readelf, cmake itself) run on the build
# machine, so programs are looked up outside the roots.
set(CMAKE_FIND_ROOT_PATH /usr/${YD_TARGET_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (libmodbus) must read the target's .pc files, not the build
# machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${YD_TARGET_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
