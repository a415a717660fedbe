# Takes and file exchange: the bridge methods on take folders, files, audio, links and notices,
# and the platform layers they stand on (atomic writes, Trash, file manager, dialogs, launching).
list(APPEND QUARVEL_SOURCES
  src/bridge/Base64Text.cpp
  src/bridge/FileExchange.cpp
  src/bridge/TakeMethods.cpp
  src/platform/AtomicFile.cpp
  src/platform/FileDialogs.cpp
  src/platform/FileManager.cpp
  src/platform/ProcessLauncher.cpp
  src/platform/Trash.cpp)
