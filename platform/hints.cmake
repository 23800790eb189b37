# The hints' texts: who may, and what to run.
if(OVALGATE_TESTS)
  ovalgate_add_test(platform_hints_test SOURCES tests/hints_test.cpp LIBS ovplatform ovtest_support)
endif()
