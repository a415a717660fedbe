# The web-request proxy, against real HTTP servers on the loopback interface and the real
# Secret Service of the test session.
quarvel_add_test_suite(quarvel_webrequest_tests THREADED SOURCES
  LoopbackHttpServer.cpp
  WebRequestBridgeTest.cpp
  WebRequestPreparationTest.cpp
  WebRequestTransportTest.cpp)
