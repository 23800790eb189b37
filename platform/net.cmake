ovalgate_add_test(platform_net_test
  SOURCES tests/net_test.cpp tests/reactor_test.cpp
  LIBS ovplatform)
