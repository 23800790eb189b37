ovalgate_add_test(platform_reg_test
  SOURCES tests/reg_text_test.cpp tests/reg_store_test.cpp
  LIBS ovplatform ovtest_support)

ovalgate_add_fuzzer(reg_text_fuzz
  SOURCES fuzz/reg_text_fuzz.cpp
  LIBS ovplatform
  CORPUS fuzz/reg_text_corpus)
