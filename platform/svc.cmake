# Service layer, process spawning and lock files: tests and a test service.
if(OVALGATE_TESTS)
  add_executable(svc_testservice tests/svc_testservice.cpp)
  target_link_libraries(svc_testservice PRIVATE ovplatform)
  ovalgate_add_test(platform_svc_test
    SOURCES tests/svc_test.cpp tests/proc_test.cpp tests/priv_test.cpp
    LIBS ovplatform ovtest_support)
  target_compile_definitions(platform_svc_test PRIVATE
    SVC_TESTSERVICE="$<TARGET_FILE:svc_testservice>")
  add_dependencies(platform_svc_test svc_testservice)
endif()

ovalgate_add_fuzzer(svc_record_fuzz
  SOURCES tests/svc_record_fuzz.cpp
  LIBS ovplatform
  CORPUS tests/svc_record_corpus)
