# Run by cpack after each package generator (CPACK_POST_BUILD_SCRIPTS), so
# that the packages' bytes depend neither on the order the file system lists
# a folder in nor on the owner or the umask of who builds them:
# - the TGZ generator's tarball is packed again from the same tree with GNU
#   tar: members in the order of their names, owner and group root (0),
#   modes u=rwX,go=rX, every time SOURCE_DATE_EPOCH (set by
#   cmake/CPackProject.cmake), gzip without name or time;
# - the DEB generator's members (debian-binary, control.tar.gz,
#   data.tar.gz) get mode 0644 in the package's ar header, where the
#   generator writes the mode its own files got from the umask. Their
#   contents already are in name order, root's, stamped SOURCE_DATE_EPOCH.
if(CPACK_GENERATOR STREQUAL "TGZ")
  find_program(LUMACAST_TAR tar REQUIRED)
  find_program(LUMACAST_GZIP gzip REQUIRED)
  get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" NAME)
  foreach(tarball IN LISTS CPACK_PACKAGE_FILES)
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
elseif(CPACK_GENERATOR STREQUAL "DEB")
  find_program(LUMACAST_PYTHON3 python3 REQUIRED)
  # An ar member's header: name (16 bytes), time (12), owner (6), group (6),
  # mode (8, octal), size (10), "`\n"; members start at even offsets.
  set(fix [=[
import sys
path = sys.argv[1]
with open(path, "r+b") as f:
    data = bytearray(f.read())
    if data[:8] != b"!<arch>\n":
        sys.exit(path + ": not an ar archive")
    at = 8
    while at < len(data):
        header = data[at:at + 60]
        if len(header) != 60 or header[58:60] != b"`\n":
            sys.exit(path + ": a broken ar header at {}".format(at))
        data[at + 40:at + 48] = b"100644  "
        at += 60 + int(header[48:58])
        at += at % 2
    f.seek(0)
    f.write(data)
]=])
  foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND ${LUMACAST_PYTHON3} -c "${fix}" ${deb} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "setting the modes of ${deb}'s members failed (${status})")
    endif()
  endforeach()
endif()
