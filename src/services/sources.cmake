list(APPEND QUARVEL_SOURCES
  src/services/AppFolders.cpp
  src/services/JsonText.cpp
  src/services/Log.cpp)
