# Benchmarks of the stand-in light library: one frame's pixels into the
# per-light sums, the reduction to colours, and the send to a server.
if(TARGET sim_lumacast_core AND TARGET sim_lumacastd_core)
  find_package(Threads REQUIRED)
  add_executable(sim_lumacast_bench ${CMAKE_CURRENT_LIST_DIR}/sim_lumacast_bench.cpp)
  target_link_libraries(sim_lumacast_bench PRIVATE sim_lumacast_core sim_lumacastd_core benchmark::benchmark Threads::Threads)
endif()
