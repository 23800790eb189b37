# Diskette I/O, image creation, adding host files and menu boot files belong
# to the core library; libimagewright.so exports the KS functions over it.
target_sources(ovimagelib PRIVATE
  core/src/diskette.cpp
  core/src/sources.cpp
  core/src/addfiles.cpp
  core/src/create.cpp)
target_link_libraries(ovimagelib PUBLIC ovplatform)
target_sources(ovimagelib PRIVATE core/src/menu.cpp)
target_include_directories(ovimagelib PUBLIC ks/include)

# libimagewright.so: only the KS functions are exported.
add_library(imagewright SHARED ks/src/ks.cpp)
target_link_libraries(imagewright PRIVATE ovimagelib)
target_link_options(imagewright PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/ks/imagewright.map -Wl,--no-undefined)
set_target_properties(imagewright PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ks/imagewright.map)

ovalgate_add_test(imagelib_ks_tests
  SOURCES tests/fixtures.cpp tests/disk_fixtures.cpp tests/create_test.cpp tests/addfiles_test.cpp tests/menu_test.cpp tests/diskette_test.cpp
  LIBS ovimagelib)
target_include_directories(imagelib_ks_tests PRIVATE core/src)

if(OVALGATE_TESTS)
  # A C program that knows the library only by its header and exported names.
  add_executable(ks_client tests/ks_client.c)
  target_link_libraries(ks_client PRIVATE imagewright)
  target_include_directories(ks_client PRIVATE ks/include)
  target_sources(imagelib_ks_tests PRIVATE tests/ks_test.cpp)
  add_dependencies(imagelib_ks_tests ks_client)
endif()

ovalgate_add_test(imagelib_ks_e2e_tests
  SOURCES tests/fixtures.cpp tests/disk_fixtures.cpp tests/loop_test.cpp
  LIBS ovimagelib
  LABELS e2e)
