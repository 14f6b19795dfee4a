# Feeding one frame to the client library through a function that does nothing.
add_executable(pixelfeed_bench ${CMAKE_CURRENT_LIST_DIR}/pixelfeed_bench.cpp)
target_link_libraries(pixelfeed_bench PRIVATE app benchmark::benchmark)
