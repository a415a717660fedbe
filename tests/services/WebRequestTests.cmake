# The web-request proxy, against real HTTP servers on the loopback interface.
quarvel_add_test_suite(quarvel_webrequest_tests THREADED SOURCES
  LoopbackHttpServer.cpp
  TestSecretsStore.cpp
  WebRequestLoadTest.cpp
  WebRequestPreparationTest.cpp
  WebRequestTransportTest.cpp)
