# Takes and file exchange: take methods, Trash, file manager, dialogs, audio decoding, links.
quarvel_add_test_suite(quarvel_takes_tests SOURCES
  DecodeAudioTest.cpp
  FileExchangeTest.cpp
  LaunchingTest.cpp
  TakesThroughBridgeTest.cpp
  TakeMethodsTest.cpp)
