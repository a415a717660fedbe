# The web-request proxy against a loopback server (the tests' in-process HTTP server): small
# replies, the byte cap with peak memory, and how soon an abort ends a waiting request.
quarvel_add_benchmark(quarvel_webrequest_bench WebRequestBench.cpp
  ${CMAKE_SOURCE_DIR}/tests/services/LoopbackHttpServer.cpp)
