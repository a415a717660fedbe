list(APPEND QUARVEL_SOURCES
  src/bridge/Bridge.cpp
  src/bridge/PayloadFields.cpp)

# Takes and file exchange: the bridge methods on take folders, files, audio, links and notices.
list(APPEND QUARVEL_SOURCES
  src/bridge/Base64Text.cpp
  src/bridge/FileExchange.cpp
  src/bridge/TakeMethods.cpp)
