# Initial cache (cmake -C cmake/ShippedOnly.cmake) of a build that makes only
# what is shipped: optimised (Release), without the tests, the stand-ins and
# the benchmarks. The release command's builds (scripts/release), the
# daemons the kodi-addon target builds itself (cmake/KodiAddon.cmake) and the
# repository's build in CI (.ci/kodi-repository, which adds the tests back)
# are made with it.
set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type")
set(BUILD_TESTING OFF CACHE BOOL "Build the testing tree")
set(LUMACAST_BUILD_SIM OFF CACHE BOOL "Build the platform stand-ins under sim/")
set(LUMACAST_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks under bench/ when Google Benchmark is found")
