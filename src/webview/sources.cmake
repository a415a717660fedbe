# The web view (WebBrowserComponent and its back ends), and the web helper executable.
list(APPEND QUARVEL_SOURCES
  src/webview/WebBrowserComponent.cpp
  src/webview/WebViewKeeper.cpp
  src/webview/NativeIntegrationScript.cpp
  src/webview/PageMessage.cpp
  src/webview/PipeFrameDecoder.cpp
  src/webview/StandInWebViewBackend.cpp
  src/webview/LinuxWebViewBackend.cpp
  src/webview/WebHelperProcess.cpp)
include("${CMAKE_CURRENT_LIST_DIR}/webhelper/webhelper.cmake")
