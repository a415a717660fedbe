list(APPEND QUARVEL_SOURCES
  src/platform/HttpTransport.cpp)

# The system's mp3 decoder (libmpg123).
list(APPEND QUARVEL_SOURCES
  src/platform/Mp3AudioFormat.cpp)

# The system key store (freedesktop Secret Service through libsecret).
list(APPEND QUARVEL_SOURCES
  src/platform/SecretServiceKeyStore.cpp)

# Files and the desktop: atomic writes, Trash, file manager, dialogs, launching programs.
list(APPEND QUARVEL_SOURCES
  src/platform/AtomicFile.cpp
  src/platform/FileDialogs.cpp
  src/platform/FileManager.cpp
  src/platform/ProcessLauncher.cpp
  src/platform/Trash.cpp)
