# The rules of the create-image dialogs and of the menu editor (no Qt).
target_sources(ovimageview PRIVATE ui/src/create_form.cpp ui/src/menu_editor.cpp
  ui/include/imagelib/create_form.h ui/include/imagelib/menu_editor.h)

ovalgate_add_test(imagelib_create_menu_tests
  SOURCES tests/fixtures.cpp tests/disk_fixtures.cpp tests/create_form_test.cpp tests/menu_editor_test.cpp
  LIBS ovimageview)

# The dialogs and sheets in libimagewright.so: Qt with the desktop programs.
if(OVALGATE_DESKTOP)
  target_sources(ovimagelib_qt PRIVATE ui/src/qt/create_dialogs.cpp ui/src/qt/create_dialogs.h
    ui/src/qt/menu_sheets.cpp ui/src/qt/menu_sheets.h)
  target_sources(imagewright PRIVATE ui/src/qt/ks_menu_dialogs_qt.cpp)

  if(OVALGATE_TESTS)
    ovalgate_add_qt_test(imagelib_create_menu_widget_tests
      SOURCES tests/fixtures.cpp tests/disk_fixtures.cpp tests/create_menu_widget_test.cpp
      LIBS ovimagelib_qt imagewright)
    target_include_directories(imagelib_create_menu_widget_tests PRIVATE core/src)
  endif()
else()
  target_sources(imagewright PRIVATE ks/src/ks_menu_dialogs_none.cpp)
endif()

if(OVALGATE_DESKTOP)
  # Pictures of the create dialogs and the menu editor for scripts/screenshots.
  add_executable(imagelib_create_menu_shots ui/tools/create_menu_shots.cpp)
  target_link_libraries(imagelib_create_menu_shots PRIVATE ovimagelib_qt)
endif()
