# The web-request proxy, against real HTTP servers on the loopback interface and the real
# Secret Service of the test session.
quarvel_add_test_suite(quarvel_webrequest_tests THREADED SOURCES
  WebRequestBridgeTest.cpp
  WebRequestPreparationTest.cpp
  WebRequestTransportTest.cpp)
target_link_libraries(quarvel_webrequest_tests PRIVATE quarvel_loopback_http_server)
