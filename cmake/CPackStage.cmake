# Run by cpack before each package generator packs its staged tree
# (CPACK_PRE_BUILD_SCRIPTS): the tree's modes become u=rwX,go=rX (0755 for
# folders and programs, 0644 for the rest) whatever the umask of who builds
# it, since the generators take the modes from the tree.
execute_process(COMMAND chmod -R u=rwX,go=rX ${CPACK_TEMPORARY_DIRECTORY} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "setting the modes in ${CPACK_TEMPORARY_DIRECTORY} failed (${status})")
endif()
