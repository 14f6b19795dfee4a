# Run by cpack after each package generator (CPACK_POST_BUILD_SCRIPTS): the
# TGZ generator's tarball is packed again from the same tree with GNU tar, so
# that its bytes do not depend on the order the file system lists a folder
# in, nor on the owner or the umask of who builds it: members in the order of
# their names, owner and group root (0), modes u=rwX,go=rX, every time
# SOURCE_DATE_EPOCH (set by cmake/CPackProject.cmake), gzip without name or
# time. The .deb needs none of this: its generator already sorts its members
# and makes them root's.
if(NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()
find_program(LUMACAST_TAR tar REQUIRED)
find_program(LUMACAST_GZIP gzip REQUIRED)
foreach(tarball IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" NAME)
  execute_process(
    COMMAND ${LUMACAST_TAR} --create --file=- --format=gnu --sort=name --owner=0 --group=0
            --numeric-owner --mode=u=rwX,go=rX --mtime=@$ENV{SOURCE_DATE_EPOCH}
            -C ${CPACK_TOPLEVEL_DIRECTORY} ${top}
    COMMAND ${LUMACAST_GZIP} -n -9
    OUTPUT_FILE ${tarball}.repacked
    RESULTS_VARIABLE statuses)
  if(NOT statuses STREQUAL "0;0")
    message(FATAL_ERROR "packing ${tarball} again failed (${statuses})")
  endif()
  file(RENAME ${tarball}.repacked ${tarball})
endforeach()
