ovalgate_add_test(platform_net_test
  SOURCES tests/net_test.cpp tests/reactor_test.cpp
  LIBS ovplatform)

# Makes network namespaces and a veth pair: needs root.
ovalgate_add_test(platform_net_ns_test
  SOURCES tests/net_ns_test.cpp tests/neighbour_test.cpp
  LIBS ovplatform ovtest_support
  LABELS e2e)
