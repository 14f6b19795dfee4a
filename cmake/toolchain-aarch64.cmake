# Cross-building for 64-bit Arm boxes with Debian's aarch64-linux-gnu
# toolchain (g++-aarch64-linux-gnu), whose target libraries live in
# /usr/aarch64-linux-gnu. The tests run under qemu-user (qemu-user-static):
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
#   cmake --build build-aarch64 -j 6
#   ctest --test-dir build-aarch64 -j 6
#
# Tests that start aarch64 programs themselves (the daemon, the stand-ins)
# need qemu's binfmt_misc entries registered; see .ci/cross.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(LUMACAST_CROSS_TRIPLE aarch64-linux-gnu)
set(LUMACAST_CROSS_ROOT /usr/${LUMACAST_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${LUMACAST_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LUMACAST_CROSS_TRIPLE}-g++)

# Debian's cross compiler already searches /usr/aarch64-linux-gnu for its
# headers and libraries, so no --sysroot is passed; CMake's own searches
# are kept inside that tree so that nothing of the build machine is found.
set(CMAKE_FIND_ROOT_PATH ${LUMACAST_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The static emulator: LD_PRELOAD then reaches only the emulated program's
# loader. QEMU_LD_PREFIX points it at the aarch64 loader and libraries, and
# is passed on to every aarch64 program a test starts.
# Without it installed, running a test says so ("qemu-aarch64-static: No such
# file or directory").
find_program(LUMACAST_QEMU qemu-aarch64-static)
if(NOT LUMACAST_QEMU)
  set(LUMACAST_QEMU qemu-aarch64-static)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env QEMU_LD_PREFIX=${LUMACAST_CROSS_ROOT} ${LUMACAST_QEMU})

# Google Benchmark has no aarch64 build in Debian.
set(LUMACAST_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks under bench/ when Google Benchmark is found")

# Debian architecture name for the packages.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
