# Installation and packages.
#
#   cmake --install <build> [--prefix /usr] [--strip]
#       bin/lumacast-aml, share/man/man1/lumacast-aml.1.gz,
#       lib/systemd/system/lumacast-aml.service (and the settings watch:
#       lumacast-aml-settings.path, lumacast-aml-settings.service),
#       share/doc/lumacast-aml/{copyright,changelog.Debian.gz}
#   cmake --install <build> --component sim
#       the platform stand-ins, under lib/lumacast-aml/sim (never installed
#       by default and never packaged)
#   cpack --config <build>/CPackConfig.cmake -G "DEB;TGZ"
#       lumacast-aml_<version>-<revision>_<arch>.deb and a .tar.gz of the
#       install tree, both laid out under /usr
#
# The units are written when they are installed, so they name the daemon
# under the prefix of that install.
#
# The packages are the same bytes whenever and wherever one commit is
# packaged: every time stamp is SOURCE_DATE_EPOCH (cmake/SourceDate.cmake
# takes the commit's time when it is not set), the staged tree's modes are
# fixed (cmake/CPackStage.cmake), the tarball's members are in the order of
# their names with owner root and the deb's own members have fixed modes
# (cmake/CPackPackages.cmake), the man page and changelog are compressed
# without name or time.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/Units.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DebianChangelog.cmake)

set(LUMACAST_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(LUMACAST_DEBIAN_DIR ${LUMACAST_PACKAGING_DIR}/debian)
set(LUMACAST_UNIT_DIR lib/systemd/system)
set(LUMACAST_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumacast-aml)
# The Debian revision of the packages (the first packages were native,
# 0.1.0); packaging/debian/changelog starts with the entry for exactly this
# version (cmake/DebianChangelog.cmake).
set(LUMACAST_DEBIAN_REVISION 1)
set(LUMACAST_DEBIAN_VERSION ${PROJECT_VERSION}-${LUMACAST_DEBIAN_REVISION})

if(TARGET lumacast-aml)
  install(TARGETS lumacast-aml RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT daemon)
endif()
# What lumacast-aml.service starts: the daemon with the line -g prints.
install(PROGRAMS ${LUMACAST_PACKAGING_DIR}/start-imported.sh
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/lumacast-aml COMPONENT daemon)

# The man page and the changelog are installed compressed, as Debian wants
# them: gzip -n (no name, no time stamp, so the same bytes every build), best.
# The installed man page carries the version in its header (cmake/ManPage.cmake).
find_program(LUMACAST_GZIP gzip REQUIRED)
set(lumacast_packaging ${PROJECT_BINARY_DIR}/packaging)
add_custom_command(OUTPUT ${lumacast_packaging}/lumacast-aml.1
  COMMAND ${CMAKE_COMMAND} -DINPUT=${LUMACAST_PACKAGING_DIR}/lumacast-aml.1
          -DOUTPUT=${lumacast_packaging}/lumacast-aml.1 -DVERSION=${PROJECT_VERSION}
          -P ${CMAKE_CURRENT_LIST_DIR}/ManPage.cmake
  DEPENDS ${LUMACAST_PACKAGING_DIR}/lumacast-aml.1 ${CMAKE_CURRENT_LIST_DIR}/ManPage.cmake VERBATIM)
set(lumacast_gzipped)
foreach(pair "lumacast-aml.1|${lumacast_packaging}/lumacast-aml.1"
             "changelog.Debian|${LUMACAST_DEBIAN_DIR}/changelog")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 source)
  set(output ${lumacast_packaging}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${lumacast_packaging}
    COMMAND ${LUMACAST_GZIP} -n -9 -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  list(APPEND lumacast_gzipped ${output})
endforeach()
# The daemon component installs them: a build of the daemon alone builds this
# target too (the add-on's build does).
add_custom_target(lumacast_docs ALL DEPENDS ${lumacast_gzipped})
install(FILES ${PROJECT_BINARY_DIR}/packaging/lumacast-aml.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT daemon)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz ${LUMACAST_DEBIAN_DIR}/copyright
        DESTINATION ${LUMACAST_DOC_DIR} COMPONENT daemon)
install(FILES ${LUMACAST_DEBIAN_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME lumacast-aml COMPONENT daemon)

set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${LUMACAST_DEBIAN_DIR}/changelog)
lumacast_check_changelog(${LUMACAST_DEBIAN_DIR}/changelog ${LUMACAST_DEBIAN_VERSION} WARNING)
# The same check as a step of its own (scripts/release runs it first).
add_custom_target(check-changelog
  COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${LUMACAST_DEBIAN_DIR}/changelog -DDEBIAN_VERSION=${LUMACAST_DEBIAN_VERSION}
          -P ${CMAKE_CURRENT_LIST_DIR}/DebianChangelog.cmake
  VERBATIM)

# The daemon's unit, and the watch that restarts it when the light add-on's
# settings change.
foreach(unit lumacast-aml.service.in lumacast-aml-settings.path.in lumacast-aml-settings.service)
  lumacast_install_unit(${LUMACAST_PACKAGING_DIR}/${unit} DESTINATION ${LUMACAST_UNIT_DIR} COMPONENT daemon)
endforeach()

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
centre's light add-on, confined, and a path unit restarts it when those
settings change.")
set(CPACK_PACKAGE_FILE_NAME
    "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-linux-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_COMPONENTS_ALL daemon)
set(CPACK_STRIP_FILES ON)
# A package is laid out under /usr whatever prefix the build was configured
# with; the units written into it name /usr/bin/lumacast-aml. CPack installs
# into its staging folder through DESTDIR, so the prefix the install sees is
# /usr itself.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LUMACAST_DEBIAN_REVISION})
# Maintainer scripts: enable, start, restart and stop the units as debhelper's
# systemd helpers do (deb-systemd-helper and deb-systemd-invoke come with
# init-system-helpers, which is essential).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${LUMACAST_DEBIAN_DIR}/postinst ${LUMACAST_DEBIAN_DIR}/prerm ${LUMACAST_DEBIAN_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMACAST_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The daemon carries its C++ runtime (LUMACAST_STATIC_RUNTIME) and loads
# liblumacast.so itself at run time, so the C library is all it links
# against. Built on Debian 12 it asks for glibc 2.35: the linked-in C++
# runtime uses _dl_find_object (2.35), the daemon dlopen in libc (2.34); the
# parts of the runtime that would need 2.36 (arc4random) are left out with the
# unused sections; the armhf build, whose runtime finds its unwind tables with
# __gnu_Unwind_Find_exidx rather than _dl_find_object,
# asks for 2.34, which the same dependency covers. The hardened build's checked
# functions (_FORTIFY_SOURCE) ask for nothing newer. .ci/check-package checks
# the figure against each binary.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.35)")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

# Read by cpack when it runs: the time stamp and the changelog's check, the
# staged tree's modes, the tarball and the deb's members (see above).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/CPackStage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/CPackPackages.cmake)
set(CPACK_LUMACAST_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_LUMACAST_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_LUMACAST_CHANGELOG ${LUMACAST_DEBIAN_DIR}/changelog)
set(CPACK_LUMACAST_DEBIAN_VERSION ${LUMACAST_DEBIAN_VERSION})

include(CPack)
