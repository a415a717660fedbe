list(APPEND QUARVEL_SOURCES
  src/bridge/Bridge.cpp
  src/bridge/PayloadFields.cpp)
