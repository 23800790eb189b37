ovalgate_add_test(platform_basics_test
  SOURCES tests/paths_test.cpp tests/evlog_test.cpp tests/logfile_test.cpp tests/safe_file_test.cpp
  LIBS ovplatform ovtest_support)
