# Diskette I/O, image creation, adding host files and menu boot files belong
# to the core library; libimagewright.so exports the KS functions over it.
target_sources(ovimagelib PRIVATE
  core/src/diskette.cpp
  core/src/sources.cpp
  core/src/addfiles.cpp
  core/src/create.cpp
  core/src/menu.cpp)
target_include_directories(ovimagelib PUBLIC ks/include)
target_link_libraries(ovimagelib PUBLIC ovplatform)

# libimagewright.so: only the KS functions are exported.
add_library(imagewright SHARED ks/src/ks.cpp)
target_link_libraries(imagewright PRIVATE ovimagelib)
target_link_options(imagewright PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/ks/imagewright.map)
# Everything the library needs is linked in; sanitizer builds leave their
# runtime to the program that loads it.
if(NOT OVALGATE_SANITIZE AND NOT OVALGATE_FUZZ)
  target_link_options(imagewright PRIVATE -Wl,--no-undefined)
endif()
set_target_properties(imagewright PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ks/imagewright.map)
# The suite's own library, not one for other packages to link: a private
# library beside the modules.
install(TARGETS imagewright LIBRARY DESTINATION ${OVALGATE_INSTALL_MODULEDIR})

if(OVALGATE_TESTS)
  # A C program that knows the library only by its header and exported names.
  add_executable(ks_client tests/ks_client.c)
  target_link_libraries(ks_client PRIVATE imagewright)
  target_include_directories(ks_client PRIVATE ks/include)

  ovalgate_add_test(imagelib_ks_tests
    SOURCES tests/fixtures.cpp tests/disk_fixtures.cpp tests/create_test.cpp tests/addfiles_test.cpp
            tests/menu_test.cpp tests/diskette_test.cpp tests/ks_test.cpp
    LIBS ovimagelib)
  target_include_directories(imagelib_ks_tests PRIVATE core/src)
  add_dependencies(imagelib_ks_tests ks_client)

  # A loop device as drive A: needs root.
  ovalgate_add_test(imagelib_ks_e2e_tests
    SOURCES tests/fixtures.cpp tests/disk_fixtures.cpp tests/loop_test.cpp
    LIBS ovimagelib
    LABELS e2e)
endif()

ovalgate_add_fuzzer(imagelib_fuzz_menu
  SOURCES fuzz/menu_fuzz.cpp
  LIBS ovimagelib
  CORPUS fuzz/menu_corpus)

ovalgate_add_fuzzer(imagelib_fuzz_diskette
  SOURCES fuzz/diskette_fuzz.cpp
  LIBS ovimagelib
  CORPUS fuzz/diskette_corpus)
