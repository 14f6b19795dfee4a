# packaging/debian/changelog is written by hand (each entry says what
# changed); its first entry must be the packages' version
# (<project version>-<Debian revision>). The version itself lives only in
# project(VERSION) of the top CMakeLists.txt.
#
#   lumacast_check_changelog(<changelog> <Debian version> <WARNING|FATAL_ERROR>)
#   cmake -DCHANGELOG=<changelog> -DDEBIAN_VERSION=<version> -P DebianChangelog.cmake
#       (stops with the message when the entry is missing)
#
# A configure only warns, so that a build of a version without its entry
# still works; making the packages (cpack) and scripts/release stop.

function(lumacast_check_changelog changelog debian_version mode)
  file(STRINGS "${changelog}" top LIMIT_COUNT 1)
  string(REPLACE "." "\\." pattern "${debian_version}")
  if(NOT top MATCHES "^lumacast-aml \\(${pattern}\\) ")
    message(${mode} "packaging/debian/changelog does not start with the entry for ${debian_version} "
            "(its first line: \"${top}\"); add one at its top, such as:\n"
            "lumacast-aml (${debian_version}) unstable; urgency=medium\n\n  * What changed.\n\n"
            " -- <maintainer>  <date as date -R writes it>\n")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  lumacast_check_changelog("${CHANGELOG}" "${DEBIAN_VERSION}" FATAL_ERROR)
endif()
