# systemd units made from the templates under packaging/.
#
# A template is a unit file with these placeholders:
#   a line "@LUMACAST_UNIT_COMMON@"    the [Service] lines in packaging/unit-common.conf
#                                      (restart, stop timeout, journal rate limit, status
#                                      folder, confinement), so that every unit of the
#                                      daemon gets the same
#   @LUMACAST_EXEC_PATH@                the daemon's path
#   @LUMACAST_START_IMPORTED@           the installed start-imported.sh, which starts the
#                                      daemon with the line -g prints
#   @LUMACAST_UNIT_HOME@                HOME of the daemon: where the light add-on's
#                                      settings are looked up (LUMACAST_UNIT_HOME)
#   @NAME@                             a value given with VALUES NAME=value
# Nothing else in the template is touched (a "$$" or "%" stays as systemd
# reads it); a placeholder left unfilled stops the configure.
#
#   lumacast_configure_unit(<template> <output> [EXEC_PATH <path>] [VALUES NAME=value...])
#       Writes <output> now, at configure time. EXEC_PATH defaults to
#       ${CMAKE_INSTALL_FULL_BINDIR}/lumacast-aml. For units whose daemon lives
#       in a fixed place (an add-on folder).
#   lumacast_install_unit(<template> DESTINATION <dir> [COMPONENT <component>])
#       Writes the unit at install time into <dir> (relative to the install
#       prefix), naming <prefix>/${CMAKE_INSTALL_BINDIR}/lumacast-aml with the
#       prefix of that install: "cmake --install <build> --prefix X" gives a
#       unit that starts X/bin/lumacast-aml (through
#       X/${CMAKE_INSTALL_LIBEXECDIR}/lumacast-aml/start-imported.sh). The file keeps the template's name
#       without a trailing ".in".
#
# This file is also read by the install script (it only defines functions).

set(LUMACAST_UNIT_COMMON_FILE ${CMAKE_CURRENT_LIST_DIR}/../packaging/unit-common.conf)
get_filename_component(LUMACAST_UNIT_COMMON_FILE "${LUMACAST_UNIT_COMMON_FILE}" ABSOLUTE)
if(DEFINED PROJECT_NAME)  # not in the install script
  include(GNUInstallDirs)
endif()
if(NOT DEFINED LUMACAST_UNIT_HOME AND DEFINED PROJECT_NAME)
  set(LUMACAST_UNIT_HOME /storage CACHE STRING
      "HOME of the daemon's unit: where the light add-on's settings are looked up")
endif()

# lumacast_write_unit(<template> <output> <exec path> <home> <common file> [NAME=value...]):
# the substitution itself, the same at configure and at install time.
function(lumacast_write_unit template output exec_path home common_file)
  file(READ "${template}" unit)
  file(READ "${common_file}" common)
  string(REGEX REPLACE "\n+$" "" common "${common}")
  string(FIND "${unit}" "\n@LUMACAST_UNIT_COMMON@\n" at)
  if(at EQUAL -1 AND unit MATCHES "@LUMACAST_UNIT_COMMON@")
    message(FATAL_ERROR "${template}: @LUMACAST_UNIT_COMMON@ must stand on a line of its own")
  endif()
  string(REPLACE "\n@LUMACAST_UNIT_COMMON@\n" "\n${common}\n" unit "${unit}")
  string(REPLACE "@LUMACAST_EXEC_PATH@" "${exec_path}" unit "${unit}")
  string(REPLACE "@LUMACAST_UNIT_HOME@" "${home}" unit "${unit}")
  foreach(value IN LISTS ARGN)
    if(NOT value MATCHES "^([A-Z][A-Z0-9_]*)=(.*)$")
      message(FATAL_ERROR "lumacast_write_unit: ${value} is not NAME=value")
    endif()
    string(REPLACE "@${CMAKE_MATCH_1}@" "${CMAKE_MATCH_2}" unit "${unit}")
  endforeach()
  if(unit MATCHES "@[A-Z][A-Z0-9_]*@")
    message(FATAL_ERROR "${template}: unknown placeholder ${CMAKE_MATCH_0}")
  endif()
  # Written only when it changes, so that nothing depending on it is rebuilt.
  set(old "")
  if(EXISTS "${output}")
    file(READ "${output}" old)
  endif()
  if(NOT old STREQUAL unit)
    file(WRITE "${output}" "${unit}")
  endif()
endfunction()

function(lumacast_configure_unit template output)
  cmake_parse_arguments(U "" "EXEC_PATH" "VALUES" ${ARGN})
  if(NOT U_EXEC_PATH)
    set(U_EXEC_PATH "${CMAKE_INSTALL_FULL_BINDIR}/lumacast-aml")
  endif()
  get_filename_component(template "${template}" ABSOLUTE)
  lumacast_write_unit("${template}" "${output}" "${U_EXEC_PATH}" "${LUMACAST_UNIT_HOME}"
                      "${LUMACAST_UNIT_COMMON_FILE}" ${U_VALUES}
                      "LUMACAST_START_IMPORTED=${CMAKE_INSTALL_FULL_LIBEXECDIR}/lumacast-aml/start-imported.sh")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${template}" "${LUMACAST_UNIT_COMMON_FILE}")
endfunction()

function(lumacast_install_unit template)
  cmake_parse_arguments(U "" "DESTINATION;COMPONENT" "" ${ARGN})
  if(NOT U_DESTINATION)
    message(FATAL_ERROR "lumacast_install_unit: DESTINATION is required")
  endif()
  if(NOT U_COMPONENT)
    set(U_COMPONENT "${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME}")
  endif()
  get_filename_component(template "${template}" ABSOLUTE)
  get_filename_component(name "${template}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${template}" "${LUMACAST_UNIT_COMMON_FILE}")
  # Everything with a backslash is evaluated when the install runs, with the
  # prefix given to that install; file(INSTALL) adds DESTDIR (for packages),
  # the usual permissions and the install manifest.
  set(staged "${PROJECT_BINARY_DIR}/packaging/installed-units/${name}")
  install(CODE "
    include(\"${CMAKE_CURRENT_FUNCTION_LIST_FILE}\")
    lumacast_write_unit(\"${template}\" \"${staged}\"
      \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lumacast-aml\" \"${LUMACAST_UNIT_HOME}\"
      \"${LUMACAST_UNIT_COMMON_FILE}\"
      \"LUMACAST_START_IMPORTED=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/lumacast-aml/start-imported.sh\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${U_DESTINATION}\" TYPE FILE FILES \"${staged}\")
    " COMPONENT "${U_COMPONENT}")
endfunction()
