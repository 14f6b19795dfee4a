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
