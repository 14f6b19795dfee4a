# Installation and packages.
#
#   cmake --install <build> [--prefix /usr] [--strip]
#       bin/lumacast-aml, share/man/man1/lumacast-aml.1,
#       lib/systemd/system/lumacast-aml.service
#   cmake --install <build> --component sim
#       the platform stand-ins, under lib/lumacast-aml/sim (never installed
#       by default and never packaged)
#   cpack --config <build>/CPackConfig.cmake -G "DEB;TGZ"
#       lumacast-aml_<version>_<arch>.deb and a .tar.gz of the install tree
#
# The unit names the daemon by its installed path, so configure with the
# prefix the package will use (the .deb is laid out under the same prefix):
# -DCMAKE_INSTALL_PREFIX=/usr for a package.
include(GNUInstallDirs)

set(LUMACAST_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(LUMACAST_UNIT_DIR lib/systemd/system)

if(TARGET lumacast-aml)
  install(TARGETS lumacast-aml RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT daemon)
endif()

install(FILES ${LUMACAST_PACKAGING_DIR}/lumacast-aml.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT daemon)

# The unit in the source tree names /usr/bin/lumacast-aml; the installed one
# names the daemon where this build installs it.
file(READ ${LUMACAST_PACKAGING_DIR}/lumacast-aml.service lumacast_unit)
string(REPLACE "/usr/bin/lumacast-aml" "${CMAKE_INSTALL_FULL_BINDIR}/lumacast-aml"
       lumacast_unit "${lumacast_unit}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/lumacast-aml.service
     CONTENT "${lumacast_unit}" @ONLY)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${LUMACAST_PACKAGING_DIR}/lumacast-aml.service)
install(FILES ${PROJECT_BINARY_DIR}/packaging/lumacast-aml.service
        DESTINATION ${LUMACAST_UNIT_DIR} COMPONENT daemon)

# The stand-ins, for trying the daemon on a machine without the hardware:
# opt-in only, and kept in a directory of their own so that the stand-in
# liblumacast.so never shadows the real one on the loader's search path.
set(LUMACAST_SIM_DIR lib/lumacast-aml/sim)
foreach(t sim_lumacast lumacast lumacastd amlsim)
  if(TARGET ${t})
    # The component options hold only for the kind they follow.
    install(TARGETS ${t}
            RUNTIME DESTINATION ${LUMACAST_SIM_DIR} COMPONENT sim EXCLUDE_FROM_ALL
            LIBRARY DESTINATION ${LUMACAST_SIM_DIR} COMPONENT sim EXCLUDE_FROM_ALL)
  endif()
endforeach()

# Packages: the daemon component only.
if(NOT DEFINED CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  endif()
endif()

set(LUMACAST_PACKAGE_MAINTAINER "lumacast-aml maintainers <maintainers@lumacast-aml.invalid>"
    CACHE STRING "Maintainer field of the packages")

set(CPACK_PACKAGE_NAME lumacast-aml)
set(CPACK_PACKAGE_VENDOR "lumacast-aml")
set(CPACK_PACKAGE_CONTACT "${LUMACAST_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ambient lights from the picture on an Amlogic set-top box")
set(CPACK_PACKAGE_DESCRIPTION
"lumacast-aml takes the current video frame from the Amlogic video capture
driver about ten times a second while a video plays, hands its pixels to the
light client library liblumacast.so and has it send the colours to the light
server lumacastd. A systemd unit starts it with the settings of the media
centre's light add-on.")
set(CPACK_PACKAGE_FILE_NAME
    "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-linux-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_COMPONENTS_ALL daemon)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMACAST_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The daemon carries its C++ runtime (LUMACAST_STATIC_RUNTIME) and loads
# liblumacast.so itself at run time, so the C library is all it links
# against. Built on Debian 12 it asks for glibc 2.35: the linked-in C++
# runtime uses _dl_find_object (2.35), the daemon dlopen in libc (2.34); the
# parts of the runtime that would need 2.36 (arc4random) are left out with the
# unused sections. .ci/cross checks the figure against the binary.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.35)")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

include(CPack)
