list(APPEND QUARVEL_SOURCES
  src/services/AppFolders.cpp
  src/services/JsonText.cpp
  src/services/KeyEchoScrubber.cpp
  src/services/VarNumbers.cpp
  src/services/Log.cpp
  src/services/ModelListSlimming.cpp
  src/services/StreamedBodyText.cpp
  src/services/WebRequest.cpp
  src/services/WebRequestPreparation.cpp
  src/services/WebRequestRegistry.cpp)
list(APPEND QUARVEL_SOURCES
  src/services/JsonStorage.cpp
  src/services/SecretsStore.cpp)
