list(APPEND QUARVEL_SOURCES
  src/platform/HttpTransport.cpp)
