# Cross-building for 32-bit Arm (armhf) userlands with Debian's arm-linux-gnueabihf
# toolchain (g++-arm-linux-gnueabihf), whose target libraries live in
# /usr/arm-linux-gnueabihf. The tests run under qemu-user (qemu-user-static):
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#   cmake --build build-armhf -j 6
#   ctest --test-dir build-armhf -j 6
#
# Tests that start armhf programs themselves (the daemon, the stand-ins)
# need qemu's binfmt_misc entries registered; see .ci/cross.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(LUMACAST_CROSS_TRIPLE arm-linux-gnueabihf)
set(LUMACAST_CROSS_ROOT /usr/${LUMACAST_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${LUMACAST_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LUMACAST_CROSS_TRIPLE}-g++)

# Debian's cross compiler already searches /usr/arm-linux-gnueabihf for its
# headers and libraries, so no --sysroot is passed; CMake's own searches
# are kept inside that tree so that nothing of the build machine is found.
set(CMAKE_FIND_ROOT_PATH ${LUMACAST_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The static emulator: LD_PRELOAD then reaches only the emulated program's
# loader. QEMU_LD_PREFIX points it at the armhf loader and libraries, and
# is passed on to every armhf program a test starts.
# Without it installed, running a test says so ("qemu-arm-static: No such
# file or directory").
find_program(LUMACAST_QEMU qemu-arm-static)
if(NOT LUMACAST_QEMU)
  set(LUMACAST_QEMU qemu-arm-static)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env QEMU_LD_PREFIX=${LUMACAST_CROSS_ROOT} ${LUMACAST_QEMU})

# Google Benchmark has no armhf build in Debian.
set(LUMACAST_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks under bench/ when Google Benchmark is found")

# Debian architecture name for the packages.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
