# The whole frame, beside its floor: the daemon and a minimal loop of a few
# dozen lines, both under the device emulation and a light library that does
# nothing (bench/frame/frame_bench.py; see docs/benchmark.md).
if(TARGET amlsim)
  # liblumacast.so in a folder of its own, found through LD_LIBRARY_PATH.
  add_library(nulllight SHARED ${CMAKE_CURRENT_LIST_DIR}/frame/nulllight.c)
  set_target_properties(nulllight PROPERTIES
    OUTPUT_NAME lumacast
    C_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/nulllight)

  add_executable(minimal-loop ${CMAKE_CURRENT_LIST_DIR}/frame/minimalloop.c)
  target_link_libraries(minimal-loop PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(minimal-loop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

  add_custom_target(frame_bench_programs ALL DEPENDS lumacast-aml amlsim nulllight minimal-loop)
endif()
