list(APPEND QUARVEL_SOURCES
  src/editor/InterfacePackage.cpp
  src/editor/ReplyDelivery.cpp
  src/editor/BridgeHooks.cpp
  src/editor/StandaloneAudio.cpp
  src/editor/NavigationRule.cpp
  src/editor/NativeStrip.cpp
  src/editor/FileDropHandler.cpp
  src/editor/DragHandler.cpp
  src/editor/LockedWebView.cpp
  src/editor/QuarvelEditor.cpp)
