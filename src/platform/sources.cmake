list(APPEND QUARVEL_SOURCES
  src/platform/HttpTransport.cpp)

# The system's mp3 decoder (libmpg123).
list(APPEND QUARVEL_SOURCES
  src/platform/Mp3AudioFormat.cpp)

# The system key store (freedesktop Secret Service through libsecret).
list(APPEND QUARVEL_SOURCES
  src/platform/SecretServiceKeyStore.cpp)
