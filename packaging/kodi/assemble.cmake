# Lays out the service add-on and, with ZIP, packs it:
#
#   cmake -DSOURCE=<packaging/kodi> -DGENERATED=<folder of addon.xml and the unit>
#         -DSTAGE=<folder> [-DICON=<icon.png>] [-DLICENSE=<file>]
#         [-DZIP=<file.zip> -DPYTHON=<python3> -DZIPPER=<kodizip.py>]
#         (-DAARCH64_BUILD=<build folder> | -DAARCH64_DAEMON=<program>)
#         (-DARM_BUILD=<build folder> | -DARM_DAEMON=<program>)
#         -P assemble.cmake
#
# The tree is STAGE/service.lumacast-aml, made anew each time. A *_BUILD
# folder gives its daemon as its own "cmake --install --strip" installs it,
# and must be a build for that architecture; a *_DAEMON program is taken as
# it is (the tests put the build machine's daemon in both places). The zip is
# made by ZIPPER (packaging/kodi-repository/kodizip.py): the same bytes from
# the same tree, its time stamps SOURCE_DATE_EPOCH.
cmake_minimum_required(VERSION 3.18)

set(id service.lumacast-aml)
set(tree ${STAGE}/${id})
set(scratch ${STAGE}/scratch)
file(REMOVE_RECURSE ${tree} ${scratch})

set(exec_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# put(<source> <path in the tree> <mode...>): one file of the add-on.
function(put source path)
  get_filename_component(name ${source} NAME)
  get_filename_component(dir ${tree}/${path} DIRECTORY)
  set(copy ${scratch}/put)
  file(REMOVE_RECURSE ${copy})
  file(COPY ${source} DESTINATION ${copy} FILE_PERMISSIONS ${ARGN})
  file(MAKE_DIRECTORY ${dir})
  file(RENAME ${copy}/${name} ${tree}/${path})
endfunction()

# elf_check(<program> <arch> <origin>): stops unless the program is an ELF
# program of the add-on's arch (aarch64, or 32-bit Arm with the hard-float ABI).
function(elf_check program arch origin)
  file(READ ${program} header LIMIT 40 HEX)
  string(SUBSTRING "${header}" 0 8 magic)
  string(SUBSTRING "${header}" 8 2 class)
  string(SUBSTRING "${header}" 36 4 machine)
  string(SUBSTRING "${header}" 72 8 flags)
  if(arch STREQUAL "aarch64")
    set(good FALSE)
    if(magic STREQUAL "7f454c46" AND class STREQUAL "02" AND machine STREQUAL "b700")
      set(good TRUE)
    endif()
  else()
    # e_flags (32-bit header, offset 36) carries EF_ARM_ABI_FLOAT_HARD (0x400).
    string(SUBSTRING "${flags}" 2 2 flags_byte1)
    math(EXPR hard "0x${flags_byte1} & 0x04")
    set(good FALSE)
    if(magic STREQUAL "7f454c46" AND class STREQUAL "01" AND machine STREQUAL "2800" AND hard)
      set(good TRUE)
    endif()
  endif()
  if(NOT good)
    message(FATAL_ERROR "the daemon of ${origin} is not an ${arch} program (its ELF header: ${header}); "
                        "give the kodi-addon target a build folder made with the ${arch} toolchain file")
  endif()
endfunction()

foreach(arch aarch64 arm)
  string(TOUPPER ${arch} ARCH)
  if(${ARCH}_BUILD)
    set(install ${scratch}/install-${arch})
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${${ARCH}_BUILD} --component daemon --strip
                            --prefix ${install}
                    OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "installing the daemon of ${${ARCH}_BUILD} failed (${status})")
    endif()
    set(daemon ${install}/bin/lumacast-aml)
    elf_check(${daemon} ${arch} ${${ARCH}_BUILD})
  elseif(${ARCH}_DAEMON)
    set(daemon ${${ARCH}_DAEMON})
  else()
    message(FATAL_ERROR "no daemon for ${arch}: give ${ARCH}_BUILD or ${ARCH}_DAEMON")
  endif()
  put(${daemon} bin/lumacast-aml.${arch} ${exec_mode})
endforeach()

put(${SOURCE}/launcher.sh bin/lumacast-aml ${exec_mode})
put(${SOURCE}/../start-imported.sh bin/start-imported.sh ${exec_mode})
put(${GENERATED}/addon.xml addon.xml ${file_mode})
put(${SOURCE}/default.py default.py ${file_mode})
foreach(module __init__ arguments atomicfile kodi library ownerstatus preview service statusview values)
  put(${SOURCE}/resources/lib/lumacast_aml/${module}.py resources/lib/lumacast_aml/${module}.py ${file_mode})
endforeach()
# The settings dialog as the real Kodi shows it (scripts/kodi-screenshot).
put(${SOURCE}/../../docs/images/kodi-settings.png resources/screenshot-settings.png ${file_mode})
put(${SOURCE}/lib-README lib/README ${file_mode})
put(${GENERATED}/${id}.service system.d/${id}.service ${file_mode})
put(${SOURCE}/resources/settings.xml resources/settings.xml ${file_mode})
put(${SOURCE}/resources/language/resource.language.en_gb/strings.po
    resources/language/resource.language.en_gb/strings.po ${file_mode})
if(ICON)
  put(${ICON} resources/icon.png ${file_mode})
endif()
if(LICENSE)
  put(${LICENSE} LICENSE.txt ${file_mode})
endif()
file(REMOVE_RECURSE ${scratch})

if(ZIP)
  file(REMOVE ${ZIP})
  execute_process(COMMAND ${PYTHON} ${ZIPPER} ${STAGE} ${id} ${ZIP} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "packing ${ZIP} failed (${status})")
  endif()
  message(STATUS "Kodi add-on: ${ZIP}")
endif()
