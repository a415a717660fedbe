# The page-to-native boundary under a hostile page: heap and time for oversized payloads, many
# decodes and requests at once, and many aborts.
quarvel_add_benchmark(quarvel_boundary_bench "${CMAKE_CURRENT_SOURCE_DIR}/BoundaryBench.cpp"
  ${CMAKE_SOURCE_DIR}/tests/services/LoopbackHttpServer.cpp)
