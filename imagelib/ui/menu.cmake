# The rules of the create-image dialogs and of the menu editor (no Qt).
target_sources(ovimageview PRIVATE ui/src/create_form.cpp ui/src/menu_editor.cpp
  ui/include/imagelib/create_form.h ui/include/imagelib/menu_editor.h)

ovalgate_add_test(imagelib_create_menu_tests
  SOURCES tests/fixtures.cpp tests/disk_fixtures.cpp tests/create_form_test.cpp tests/menu_editor_test.cpp
  LIBS ovimageview)
