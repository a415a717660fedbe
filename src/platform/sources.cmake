list(APPEND QUARVEL_SOURCES
  src/platform/HttpTransport.cpp)

# Web view layer (WebBrowserComponent and its back ends).
list(APPEND QUARVEL_SOURCES
  src/platform/WebBrowserComponent.cpp
  src/platform/NativeIntegrationScript.cpp
  src/platform/PipeFrameDecoder.cpp
  src/platform/StandInWebViewBackend.cpp
  src/platform/LinuxWebViewBackend.cpp)

# The system key store (freedesktop Secret Service through libsecret).
list(APPEND QUARVEL_SOURCES
  src/platform/SecretServiceKeyStore.cpp)
