# Read by cpack before each package generator runs (CPACK_PROJECT_CONFIG_FILE):
# every time stamp in the packages is SOURCE_DATE_EPOCH, taken now from the
# source (cmake/SourceDate.cmake), and no package is made whose changelog
# lacks the entry of its version (cmake/DebianChangelog.cmake).
include(${CPACK_LUMACAST_CMAKE_DIR}/SourceDate.cmake)
include(${CPACK_LUMACAST_CMAKE_DIR}/DebianChangelog.cmake)
lumacast_source_date_epoch(lumacast_epoch "${CPACK_LUMACAST_SOURCE_DIR}")
set(ENV{SOURCE_DATE_EPOCH} ${lumacast_epoch})
lumacast_check_changelog("${CPACK_LUMACAST_CHANGELOG}" "${CPACK_LUMACAST_DEBIAN_VERSION}" FATAL_ERROR)
