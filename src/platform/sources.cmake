list(APPEND QUARVEL_SOURCES
  src/platform/HttpTransport.cpp)

# The system's mp3 decoder (libmpg123).
list(APPEND QUARVEL_SOURCES
  src/platform/Mp3AudioFormat.cpp)

# Web view layer (WebBrowserComponent and its back ends), and the web helper executable.
list(APPEND QUARVEL_SOURCES
  src/platform/WebBrowserComponent.cpp
  src/platform/NativeIntegrationScript.cpp
  src/platform/PipeFrameDecoder.cpp
  src/platform/StandInWebViewBackend.cpp
  src/platform/LinuxWebViewBackend.cpp
  src/platform/WebHelperProcess.cpp)
include("${CMAKE_CURRENT_LIST_DIR}/webhelper/webhelper.cmake")

# The system key store (freedesktop Secret Service through libsecret).
list(APPEND QUARVEL_SOURCES
  src/platform/SecretServiceKeyStore.cpp)
