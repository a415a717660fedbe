list(APPEND QUARVEL_SOURCES
  src/core/CaptureRecorder.cpp
  src/core/QuarvelProcessor.cpp)
