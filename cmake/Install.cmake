# Where `cmake --install` puts everything, by the GNU install directories,
# and the two Debian packages that scripts/package.sh makes of it with CPack:
#   yd2010-plugin  yd2010.so alone, for a controller with a host of its own
#   devhost        devhost, libydhost.so and yd2010-sim, for a controller
#                  that runs ours
# A plug-in-only build (YD_PLUGIN_ONLY) installs and packages the first.
set(YD_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/devhost)
install(TARGETS yd2010 LIBRARY DESTINATION ${YD_PRIVATE_LIBDIR}/plugins COMPONENT plugin)
install(FILES plugin/yd2010.profile.json DESTINATION ${YD_PRIVATE_LIBDIR}/plugins COMPONENT plugin)
if(YD_PLUGIN_ONLY)
  set(yd_packages yd2010-plugin)
  set(CPACK_COMPONENTS_ALL plugin)
else()
  set(yd_packages devhost yd2010-plugin)
  set(CPACK_COMPONENTS_ALL plugin devhost)
endif()

# Packages for an older Debian release (Debian 11: "~deb11u1") carry it in
# their version: beside the Debian 12 ones their files do not clash, and
# below them, so that upgrading the controller's release upgrades them.
set(YD_PACKAGE_VERSION_SUFFIX "" CACHE STRING "appended to the packages' version, e.g. ~deb11u1")
set(YD_PACKAGE_VERSION ${PROJECT_VERSION}${YD_PACKAGE_VERSION_SUFFIX})

# Changelogs compressed, as Debian keeps them.
set(yd_gz ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${yd_gz})
set(yd_gz_files)
foreach(package ${yd_packages})
  set(PACKAGE ${package})
  configure_file(packaging/changelog.in ${yd_gz}/${package}/changelog @ONLY)
  add_custom_command(OUTPUT ${yd_gz}/${package}/changelog.gz
    COMMAND gzip -9n -c ${yd_gz}/${package}/changelog > ${yd_gz}/${package}/changelog.gz
    DEPENDS ${yd_gz}/${package}/changelog VERBATIM)
  list(APPEND yd_gz_files ${yd_gz}/${package}/changelog.gz)
endforeach()
install(FILES ${yd_gz}/yd2010-plugin/changelog.gz packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/yd2010-plugin COMPONENT plugin)

if(NOT YD_PLUGIN_ONLY)
  # libydhost.so is devhost's own, not a library for others to link: it sits
  # in devhost's directory, and devhost finds it from its own place.
  set_target_properties(devhost PROPERTIES
    INSTALL_RPATH "$ORIGIN/${yd_bin_to_private}")
  install(TARGETS devhost yd2010-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT devhost)
  install(TARGETS ydhost LIBRARY DESTINATION ${YD_PRIVATE_LIBDIR} COMPONENT devhost NAMELINK_SKIP)

  # Man pages compressed too.
  foreach(page devhost.1 yd2010-sim.1 devhost.conf.5)
    string(REGEX REPLACE ".*\\." "" section ${page})
    add_custom_command(OUTPUT ${yd_gz}/${page}.gz
      COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/man/${page} > ${yd_gz}/${page}.gz
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/${page} VERBATIM)
    list(APPEND yd_gz_files ${yd_gz}/${page}.gz)
    install(FILES ${yd_gz}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
      COMPONENT devhost)
  endforeach()
  install(FILES ${yd_gz}/devhost/changelog.gz packaging/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/devhost COMPONENT devhost)
  # The README and the reference it leads to, beside the examples they name.
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/devhost COMPONENT devhost)
  install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/devhost/docs
    COMPONENT devhost)
  install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/devhost/examples
    COMPONENT devhost)
  install(FILES packaging/devhost.service DESTINATION lib/systemd/system COMPONENT devhost)
  install(FILES packaging/devhost.sysusers DESTINATION lib/sysusers.d RENAME devhost.conf
    COMPONENT devhost)
  # The service's configuration, a conffile: the administrator sets the
  # meters' links in it, and dpkg keeps the edits over upgrades and removal.
  install(FILES examples/service/controller.json DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/devhost
    COMPONENT devhost)
endif()
add_custom_target(yd_compressed_docs ALL DEPENDS ${yd_gz_files})

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_VERSION ${YD_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "YD2010 team <yd2010@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
if(CMAKE_CROSSCOMPILING AND YD_DEBIAN_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${YD_DEBIAN_ARCH})  # from the toolchain file
endif()
set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME yd2010-plugin)
# The plug-in of each architecture lies in its own multiarch directory, so a
# controller may hold several (an armhf host on arm64). CPack before 3.31
# writes no Multi-Arch field: it goes in after the section's line.
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SECTION "misc\nMulti-Arch: same")
if(YD_SDK_SYSROOT)
  # A sysroot has no dpkg database for dpkg-shlibdeps to read. The baseline
  # check bounds what yd2010.so needs of the C and C++ runtimes.
  include(SdkPackage)
  yd_sdk_debian_arch(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  yd_sdk_jsoncpp_depends(yd_jsoncpp_package)
  set(CPACK_DEBIAN_PLUGIN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PLUGIN_PACKAGE_DEPENDS "libc6 (>= ${YD_BASELINE_GLIBC}), libgcc-s1, libstdc++6 (>= 10)")
  if(yd_jsoncpp_package)
    string(APPEND CPACK_DEBIAN_PLUGIN_PACKAGE_DEPENDS ", ${yd_jsoncpp_package}")
  endif()
endif()
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION
  "YD2010 power meter driver plug-in for monitoring controllers
yd2010.so reads YD2010 three-phase multifunction power meters over Modbus
for a monitoring controller that loads device plug-ins at run time. This
package holds the plug-in alone, for a controller that has a host of its
own; devhost is a host that serves it.")
set(CPACK_DEBIAN_DEVHOST_PACKAGE_NAME devhost)
set(CPACK_DEBIAN_DEVHOST_PACKAGE_RECOMMENDS yd2010-plugin)
# postinst makes the user with systemd-sysusers, or adduser without systemd;
# lintian asks for adduser itself: a small package, on most systems already.
set(CPACK_DEBIAN_DEVHOST_PACKAGE_DEPENDS "adduser")
set(CPACK_COMPONENT_DEVHOST_DESCRIPTION
  "reference host that polls Modbus meters through device plug-ins
devhost loads device plug-ins and polls their meters over Modbus RTU lines
and TCP gateways, keeps their records in an SQLite history, takes control
requests on a local socket and publishes to an MQTT broker. yd2010-sim, a
simulated YD2010 meter, comes with it, and a systemd unit runs devhost as
a service.")
set(CPACK_DEBIAN_DEVHOST_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst ${CMAKE_CURRENT_SOURCE_DIR}/packaging/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm ${CMAKE_CURRENT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_DEVHOST_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
