# The service add-on for CoreELEC boxes: one zip for every box,
# with the aarch64 and the armhf daemon and a launcher that picks the one of
# the box's userland.
#
#   cmake --build <build> --target kodi-addon
#       <build>/service.lumacast-aml-<version>.zip (the tree it packs stays
#       in <build>/kodi-addon/service.lumacast-aml)
#
# The two daemons: LUMACAST_ADDON_AARCH64_BUILD and LUMACAST_ADDON_ARM_BUILD
# name existing build folders (configured with cmake/toolchain-aarch64.cmake
# and cmake/toolchain-armhf.cmake, Release); the target brings their daemon
# up to date and takes it as "cmake --install --strip" installs it. Left
# empty, the target builds that daemon itself as an external project, in
# <build>/kodi-addon/build-aarch64 and build-arm (Release, without tests and
# stand-ins). Neither is part of "all".
#
# The icon is made from packaging/kodi/icon.svg with rsvg-convert
# (librsvg2-bin) or ImageMagick's convert. The zip is the same bytes
# whenever one commit is built (packaging/kodi-repository/kodizip.py, with
# the time of cmake/SourceDate.cmake); it needs python3. The add-on's tests
# live in packaging/kodi/tests; all but the zip's own run on every native
# build.
option(LUMACAST_KODI_ADDON "Define the kodi-addon target and its tests" ON)
if(NOT LUMACAST_KODI_ADDON)
  return()
endif()

set(KODI_ADDON_ID service.lumacast-aml)
set(KODI_ADDON_DIR /storage/.kodi/addons/${KODI_ADDON_ID})
set(KODI_ADDON_HOME /storage)
# The add-on's data folder, which updates of the add-on keep: the library the
# user picks and the daemon's arguments.
set(KODI_ADDON_DATA ${KODI_ADDON_HOME}/.kodi/userdata/addon_data/${KODI_ADDON_ID})
set(KODI_ADDON_PROVIDER "lumacast-aml maintainers")
set(LUMACAST_ADDON_SOURCE "" CACHE STRING
    "Where the add-on's metadata says the source is (an address); empty: the metadata names none")
# No made-up address in what is published: the <source> element only when an
# address is given.
if(LUMACAST_ADDON_SOURCE)
  set(LUMACAST_ADDON_SOURCE_ELEMENT "\n    <source>${LUMACAST_ADDON_SOURCE}</source>")
else()
  set(LUMACAST_ADDON_SOURCE_ELEMENT "")
endif()
set(LUMACAST_ADDON_AARCH64_BUILD "" CACHE PATH
    "aarch64 build folder whose daemon goes into the add-on; empty: the kodi-addon target builds one")
set(LUMACAST_ADDON_ARM_BUILD "" CACHE PATH
    "armhf build folder whose daemon goes into the add-on; empty: the kodi-addon target builds one")

set(kodi_source ${PROJECT_SOURCE_DIR}/packaging/kodi)
set(kodi_generated ${PROJECT_BINARY_DIR}/packaging/kodi)
set(kodi_stage ${PROJECT_BINARY_DIR}/kodi-addon)
set(kodi_zip ${PROJECT_BINARY_DIR}/${KODI_ADDON_ID}-${PROJECT_VERSION}.zip)

configure_file(${kodi_source}/addon.xml.in ${kodi_generated}/addon.xml @ONLY)

# The add-on's unit, made as every unit of the daemon is (cmake/Units.cmake:
# the shared [Service] lines of packaging/unit-common.conf in place of its
# @LUMACAST_UNIT_COMMON@ line), with the add-on's folders filled in.
include(${CMAKE_CURRENT_LIST_DIR}/Units.cmake)
lumacast_configure_unit(${kodi_source}/${KODI_ADDON_ID}.service.in ${kodi_generated}/${KODI_ADDON_ID}.service
  VALUES KODI_ADDON_HOME=${KODI_ADDON_HOME} KODI_ADDON_DATA=${KODI_ADDON_DATA} KODI_ADDON_DIR=${KODI_ADDON_DIR})

# The icon, by rsvg-convert or else by ImageMagick's convert, taken from
# /usr/bin so that no other program of that name earlier on PATH is used.
find_program(LUMACAST_RSVG_CONVERT rsvg-convert)
find_program(LUMACAST_IMAGEMAGICK_CONVERT convert PATHS /usr/bin NO_DEFAULT_PATH)
set(kodi_icon ${kodi_generated}/icon.png)
if(LUMACAST_RSVG_CONVERT)
  set(icon_command ${LUMACAST_RSVG_CONVERT} -w 256 -h 256 -o ${kodi_icon} ${kodi_source}/icon.svg)
elseif(LUMACAST_IMAGEMAGICK_CONVERT)
  # Without the time stamps ImageMagick writes into a PNG.
  set(icon_command ${LUMACAST_IMAGEMAGICK_CONVERT} -background none ${kodi_source}/icon.svg
                   -resize 256x256 -strip -define png:exclude-chunks=date,time PNG32:${kodi_icon})
else()
  set(icon_command ${CMAKE_COMMAND} -E echo
      "The add-on's icon needs rsvg-convert (librsvg2-bin) or ImageMagick's convert"
      COMMAND ${CMAKE_COMMAND} -E false)
endif()
add_custom_command(OUTPUT ${kodi_icon} COMMAND ${icon_command}
                   DEPENDS ${kodi_source}/icon.svg VERBATIM)

# The daemons.
include(ExternalProject)
set(kodi_toolchain_aarch64 ${PROJECT_SOURCE_DIR}/cmake/toolchain-aarch64.cmake)
set(kodi_toolchain_arm ${PROJECT_SOURCE_DIR}/cmake/toolchain-armhf.cmake)
# The daemon and what its install component holds besides it (the
# compressed man page), since the daemon is taken as that component installs it.
set(kodi_daemon_targets lumacast-aml lumacast_docs)
if(CMAKE_GENERATOR MATCHES "Make")
  set(kodi_daemon_build "$(MAKE)" ${kodi_daemon_targets})   # shares the build's job slots
else()
  set(kodi_daemon_build ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${kodi_daemon_targets})
endif()
set(kodi_triple_aarch64 aarch64-linux-gnu)
set(kodi_triple_arm arm-linux-gnueabihf)
set(kodi_assemble_args)
foreach(arch aarch64 arm)
  string(TOUPPER ${arch} ARCH)
  set(kodi_compiler_${arch} ${kodi_triple_${arch}}-g++)
  find_program(LUMACAST_ADDON_${ARCH}_COMPILER ${kodi_compiler_${arch}})
  set(dir "${LUMACAST_ADDON_${ARCH}_BUILD}")
  if(dir)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR ${PROJECT_BINARY_DIR})
    add_custom_target(kodi_addon_daemon_${arch}
                      COMMAND ${CMAKE_COMMAND} --build ${dir} --target ${kodi_daemon_targets} VERBATIM)
  elseif(NOT LUMACAST_ADDON_${ARCH}_COMPILER)
    # Say what is missing when the target is built, not at every configure.
    set(dir ${kodi_stage}/build-${arch})
    string(CONCAT missing "kodi-addon: the ${arch} daemon needs the cross compiler ${kodi_compiler_${arch}} "
           "(Debian package g++-${kodi_triple_${arch}}), or a build folder in LUMACAST_ADDON_${ARCH}_BUILD")
    add_custom_target(kodi_addon_daemon_${arch}
      COMMAND ${CMAKE_COMMAND} -E echo "${missing}"
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
  else()
    set(dir ${kodi_stage}/build-${arch})
    ExternalProject_Add(kodi_addon_daemon_${arch}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${dir}
      PREFIX ${kodi_stage}/external-${arch}
      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${kodi_toolchain_${arch}} -DCMAKE_BUILD_TYPE=Release
                 -DBUILD_TESTING=OFF -DLUMACAST_BUILD_SIM=OFF -DLUMACAST_BUILD_BENCH=OFF
                 -DLUMACAST_KODI_ADDON=OFF -DLUMACAST_WERROR=${LUMACAST_WERROR}
      BUILD_COMMAND ${kodi_daemon_build}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      EXCLUDE_FROM_ALL ON)
  endif()
  list(APPEND kodi_assemble_args -D${ARCH}_BUILD=${dir})
endforeach()

find_package(Python3 COMPONENTS Interpreter)
set(kodi_zipper ${PROJECT_SOURCE_DIR}/packaging/kodi-repository/kodizip.py)
add_custom_target(kodi-addon
  COMMAND ${CMAKE_COMMAND} -DLUMACAST_SOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/SourceDate.cmake --
          ${CMAKE_COMMAND} -DSOURCE=${kodi_source} -DGENERATED=${kodi_generated}
          -DSTAGE=${kodi_stage} -DICON=${kodi_icon} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
          -DZIP=${kodi_zip} -DPYTHON=${Python3_EXECUTABLE} -DZIPPER=${kodi_zipper}
          ${kodi_assemble_args} -P ${kodi_source}/assemble.cmake
  DEPENDS ${kodi_icon} ${kodi_source}/assemble.cmake ${kodi_zipper}
  BYPRODUCTS ${kodi_zip}
  VERBATIM)
add_dependencies(kodi-addon kodi_addon_daemon_aarch64 kodi_addon_daemon_arm)

# The tests run the daemon of this build in place of the boxes' builds, so
# only a build for this machine has them.
if(BUILD_TESTING AND TARGET lumacast-aml AND NOT CMAKE_CROSSCOMPILING)
  add_subdirectory(${kodi_source}/tests ${PROJECT_BINARY_DIR}/packaging/kodi/tests)
endif()
