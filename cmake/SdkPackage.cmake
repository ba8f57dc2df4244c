# What the plug-in's package says of itself when it is built from a sysroot
# (cmake/toolchain-sdk.cmake), where neither dpkg's idea of this machine nor
# a dpkg database of the target is there to tell it:
#   yd_sdk_debian_arch(<var>)   the Debian architecture the compiler builds
#                               for, from its target and its float ABI
#   yd_sdk_jsoncpp_depends(<var>)  the jsoncpp package yd2010.so needs, from
#                               the soname of the library in the sysroot;
#                               empty when it needs none

function(yd_sdk_debian_arch out)
  if(YD_DEBIAN_ARCH)
    set(${out} ${YD_DEBIAN_ARCH} PARENT_SCOPE)
    return()
  endif()
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -dumpmachine
    OUTPUT_VARIABLE triple OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  # A vendor's triple names its float ABI as it likes; the compiler's own
  # macros say which one it builds, and that is what armhf and armel differ by.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -dM -E -x c++ /dev/null
    OUTPUT_VARIABLE macros RESULT_VARIABLE macros_status)
  set(arch "")
  if(status EQUAL 0 AND macros_status EQUAL 0)
    if(triple MATCHES "^aarch64-")
      set(arch arm64)
    elseif(triple MATCHES "^arm")
      if(macros MATCHES "__ARM_PCS_VFP")
        set(arch armhf)
      else()
        set(arch armel)
      endif()
    elseif(triple MATCHES "^x86_64-")
      set(arch amd64)
    elseif(triple MATCHES "^i[3-6]86-")
      set(arch i386)
    endif()
  endif()
  if(NOT arch)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} builds for '${triple}', which names no Debian "
                        "architecture this build knows: give it, -DYD_DEBIAN_ARCH=<armhf|arm64|...>")
  endif()
  set(${out} ${arch} PARENT_SCOPE)
endfunction()

function(yd_sdk_jsoncpp_depends out)
  set(${out} "" PARENT_SCOPE)
  # A host that links jsoncpp itself gives the plug-in its symbols: yd2010.so
  # names no libjsoncpp, and no package of it is needed.
  if(YD_JSONCPP_FROM_HOST)
    return()
  endif()
  get_target_property(type jsoncpp_lib TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    return()  # linked into yd2010.so
  endif()
  get_target_property(library jsoncpp_lib LOCATION)
  execute_process(COMMAND ${YD_READELF} -d ${library} OUTPUT_VARIABLE dynamic
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT dynamic MATCHES "\\(SONAME\\)[^[]*\\[libjsoncpp\\.so\\.([0-9]+)\\]")
    message(FATAL_ERROR "${library}: no soname libjsoncpp.so.<N> in its dynamic section, so the "
                        "package cannot name the jsoncpp it needs")
  endif()
  # Debian names a library's package by its soname: libjsoncpp.so.24 is libjsoncpp24.
  set(${out} libjsoncpp${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
