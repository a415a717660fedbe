list(APPEND QUARVEL_SOURCES
  src/plugin/PluginEntry.cpp)
