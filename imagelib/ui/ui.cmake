# The rules of the image view and its dialogs (no Qt): every command of the
# window, tested on volumes made by mkfs.fat and mcopy.
add_library(ovimageview STATIC ui/src/image_view.cpp ui/src/image_properties.cpp
  ui/include/imagelib/image_view.h ui/include/imagelib/image_properties.h)
target_include_directories(ovimageview PUBLIC ui/include)
target_link_libraries(ovimageview PUBLIC ovimagelib)

ovalgate_add_test(imagelib_view_tests
  SOURCES tests/fixtures.cpp tests/disk_fixtures.cpp tests/image_view_test.cpp tests/image_properties_test.cpp
  LIBS ovimageview)
