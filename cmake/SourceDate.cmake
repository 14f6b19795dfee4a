# The time stamp of everything the packaging writes (the members of the zips,
# the packages and the tarball), so that one commit gives the same bytes
# whenever it is built: SOURCE_DATE_EPOCH when it is set (a number of seconds
# since 1970, as reproducible-builds.org describes it), else the time of the
# source's last commit when the source folder is the top of a git checkout,
# else a fixed fallback (LUMACAST_FALLBACK_SOURCE_DATE, 2020-01-01 00:00:00 UTC,
# the same as packaging/kodi-repository/kodizip.py's).
#
#   include(cmake/SourceDate.cmake)
#   lumacast_source_date_epoch(<variable> <source folder>)
#
#   cmake -DLUMACAST_SOURCE_DIR=<source folder> -P cmake/SourceDate.cmake -- <command>...
#       runs the command with SOURCE_DATE_EPOCH set so (for the build steps
#       that pack something: the value is taken when the step runs, not
#       when the build folder was configured). No argument may hold a ";".

set(LUMACAST_FALLBACK_SOURCE_DATE 1577836800)

# lumacast_source_date_epoch(<variable> <source folder>): see above. Stops
# with an error when SOURCE_DATE_EPOCH is set to something but a number.
function(lumacast_source_date_epoch variable source_dir)
  if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
      message(FATAL_ERROR "SOURCE_DATE_EPOCH \"$ENV{SOURCE_DATE_EPOCH}\" is not a number of seconds")
    endif()
    set(${variable} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    return()
  endif()
  set(value ${LUMACAST_FALLBACK_SOURCE_DATE})
  find_program(LUMACAST_GIT git)
  if(LUMACAST_GIT)
    # Only the source's own checkout: not one it happens to lie in.
    execute_process(COMMAND ${LUMACAST_GIT} -C "${source_dir}" rev-parse --show-toplevel
                    OUTPUT_VARIABLE top RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0)
      get_filename_component(top "${top}" REALPATH)
      get_filename_component(source_dir "${source_dir}" REALPATH)
    endif()
    if(status EQUAL 0 AND top STREQUAL source_dir)
      execute_process(COMMAND ${LUMACAST_GIT} -C "${source_dir}" log -1 --format=%ct
                      OUTPUT_VARIABLE time RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(status EQUAL 0 AND time MATCHES "^[0-9]+$")
        set(value ${time})
      endif()
    endif()
  endif()
  set(${variable} ${value} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(command)
  set(after_dashes FALSE)
  math(EXPR last "${CMAKE_ARGC} - 1")
  foreach(i RANGE ${last})
    if(after_dashes)
      list(APPEND command "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
      set(after_dashes TRUE)
    endif()
  endforeach()
  if(NOT LUMACAST_SOURCE_DIR OR "${command}" STREQUAL "")
    message(FATAL_ERROR "usage: cmake -DLUMACAST_SOURCE_DIR=<source folder> -P SourceDate.cmake -- <command>...")
  endif()
  lumacast_source_date_epoch(epoch "${LUMACAST_SOURCE_DIR}")
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  execute_process(COMMAND ${command} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ended with status ${status}: ${command}")
  endif()
endif()
