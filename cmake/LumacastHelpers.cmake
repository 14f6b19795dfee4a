# Sanitizers: executables and static libraries are instrumented, with the
# runtimes linked statically so that a program still runs with an LD_PRELOAD
# library in front of it. Shared libraries (the stand-ins, the test double, the
# device emulation) stay uninstrumented: an instrumented shared library would
# pull in the dynamic runtime and clash with the static one.
set(LUMACAST_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# lumacast_sanitize(<target>...): instrument targets when LUMACAST_SANITIZE is on.
function(lumacast_sanitize)
  if(NOT LUMACAST_SANITIZE)
    return()
  endif()
  foreach(t IN LISTS ARGN)
    target_compile_options(${t} PRIVATE ${LUMACAST_SANITIZE_FLAGS})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${t} PRIVATE ${LUMACAST_SANITIZE_FLAGS} -static-libasan -static-libubsan)
    endif()
  endforeach()
endfunction()

# Cross builds: the installed GoogleTest libraries are for the build machine,
# so Debian's GoogleTest sources are built with the cross compiler instead.
# They provide the same GTest:: targets, and find_package(GTest) is answered
# by them.
if(CMAKE_CROSSCOMPILING AND BUILD_TESTING AND EXISTS /usr/src/googletest/CMakeLists.txt)
  include(FetchContent)
  set(INSTALL_GTEST OFF CACHE BOOL "Install GoogleTest" FORCE)
  FetchContent_Declare(GTest SOURCE_DIR /usr/src/googletest OVERRIDE_FIND_PACKAGE)
  FetchContent_MakeAvailable(GTest)
  foreach(t gtest gtest_main gmock gmock_main)
    set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL ON)
    target_compile_options(${t} PRIVATE -w)
  endforeach()
endif()

# lumacast_add_test(<name> SOURCES ... LIBS ...): a GoogleTest executable
# registered with CTest.
function(lumacast_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  lumacast_sanitize(${name})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
