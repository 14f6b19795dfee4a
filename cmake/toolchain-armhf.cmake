# Cross-building for 32-bit Arm (armhf) userlands, such as CoreELEC's
# Amlogic-ng images, with Debian's arm-linux-gnueabihf toolchain
# (g++-arm-linux-gnueabihf); the tests run under qemu-arm-static:
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#   cmake --build build-armhf -j 6
#   ctest --test-dir build-armhf -j 6
set(CMAKE_SYSTEM_PROCESSOR arm)
set(LUMACAST_CROSS_TRIPLE arm-linux-gnueabihf)
set(LUMACAST_QEMU_NAME qemu-arm-static)
# Debian architecture name for the packages.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
