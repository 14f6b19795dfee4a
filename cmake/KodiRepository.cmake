# The Kodi add-on repository that serves the service add-on and its updates:
# a folder for any static web server.
#
#   cmake -DLUMACAST_KODI_REPOSITORY_URL=https://<host>/<path> <build>
#   cmake --build <build> --target kodi-repository
#       writes or updates LUMACAST_KODI_REPOSITORY_DIR (default
#       <build>/kodi-repository): the service add-on of the kodi-addon target
#       and the repository add-on repository.lumacast-aml, both at the
#       project's version, with addons.xml and the checksums Kodi checks
#       (packaging/kodi-repository/publish.py says what goes where).
#
# The target refuses to run without an address, and refuses a version that is
# not greater than the one already in the folder (the same version with the
# same zips completes a run that was cut short). The repository add-on's zip
# is stamped with the time of cmake/SourceDate.cmake. Not part of "all".
if(NOT LUMACAST_KODI_ADDON)
  return()
endif()

set(LUMACAST_KODI_REPOSITORY_URL "" CACHE STRING
    "Address (https:// recommended) the kodi-repository folder is served at; the target needs one")
set(LUMACAST_KODI_REPOSITORY_DIR ${PROJECT_BINARY_DIR}/kodi-repository CACHE PATH
    "The repository folder the kodi-repository target writes or updates")

set(kodi_repository_source ${PROJECT_SOURCE_DIR}/packaging/kodi-repository)

if(NOT LUMACAST_KODI_REPOSITORY_URL)
  # Said when the target is built, not at every configure.
  add_custom_target(kodi-repository
    COMMAND ${CMAKE_COMMAND} -E echo
            "kodi-repository: no address: set LUMACAST_KODI_REPOSITORY_URL to the address the folder is served at (https:// recommended)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
elseif(NOT Python3_Interpreter_FOUND)
  add_custom_target(kodi-repository
    COMMAND ${CMAKE_COMMAND} -E echo "kodi-repository: needs python3"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
else()
  get_filename_component(kodi_repository_dir "${LUMACAST_KODI_REPOSITORY_DIR}" ABSOLUTE
                         BASE_DIR ${PROJECT_BINARY_DIR})
  add_custom_target(kodi-repository
    COMMAND ${CMAKE_COMMAND} -DLUMACAST_SOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/SourceDate.cmake --
            ${Python3_EXECUTABLE} ${kodi_repository_source}/publish.py
            --folder ${kodi_repository_dir} --address ${LUMACAST_KODI_REPOSITORY_URL}
            --version ${PROJECT_VERSION} --template ${kodi_repository_source}/addon.xml.in
            --icon ${kodi_icon} ${kodi_zip}
    DEPENDS ${kodi_icon} ${kodi_repository_source}/publish.py ${kodi_repository_source}/kodizip.py
            ${kodi_repository_source}/addon.xml.in
    VERBATIM)
  add_dependencies(kodi-repository kodi-addon)
endif()

if(BUILD_TESTING AND Python3_Interpreter_FOUND)
  add_subdirectory(${kodi_repository_source}/tests ${PROJECT_BINARY_DIR}/packaging/kodi-repository/tests)
endif()
