# What the cross toolchain files share: Debian's cross compilers for
# LUMACAST_CROSS_TRIPLE, whose target libraries live in /usr/<triple>, and
# qemu-user (qemu-user-static) to run the tests. A toolchain file sets
# CMAKE_SYSTEM_PROCESSOR, LUMACAST_CROSS_TRIPLE, LUMACAST_QEMU_NAME and
# CPACK_DEBIAN_PACKAGE_ARCHITECTURE, then includes this file.
#
# Tests that start target programs themselves (the daemon, the stand-ins)
# need qemu's binfmt_misc entries registered; see .ci/cross.
set(CMAKE_SYSTEM_NAME Linux)
set(LUMACAST_CROSS_ROOT /usr/${LUMACAST_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${LUMACAST_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LUMACAST_CROSS_TRIPLE}-g++)

# Debian's cross compiler already searches /usr/<triple> for its headers and
# libraries, so no --sysroot is passed; CMake's own searches are kept inside
# that tree so that nothing of the build machine is found.
set(CMAKE_FIND_ROOT_PATH ${LUMACAST_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The static emulator: LD_PRELOAD then reaches only the emulated program's
# loader. QEMU_LD_PREFIX points it at the target's loader and libraries, and
# is passed on to every target program a test starts.
# Without it installed, running a test says so ("qemu-...-static: No such
# file or directory").
find_program(LUMACAST_QEMU ${LUMACAST_QEMU_NAME})
if(NOT LUMACAST_QEMU)
  set(LUMACAST_QEMU ${LUMACAST_QEMU_NAME})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env QEMU_LD_PREFIX=${LUMACAST_CROSS_ROOT} ${LUMACAST_QEMU})

# Google Benchmark has no build for the boxes in Debian.
set(LUMACAST_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks under bench/ when Google Benchmark is found")
