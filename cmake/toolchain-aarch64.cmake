# Cross-building for 64-bit Arm (aarch64) userlands with Debian's
# aarch64-linux-gnu toolchain (g++-aarch64-linux-gnu); the tests run under
# qemu-aarch64-static:
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
#   cmake --build build-aarch64 -j 6
#   ctest --test-dir build-aarch64 -j 6
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LUMACAST_CROSS_TRIPLE aarch64-linux-gnu)
set(LUMACAST_QEMU_NAME qemu-aarch64-static)
# Debian architecture name for the packages.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
