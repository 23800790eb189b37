# The rules of the image view and its dialogs (no Qt): every command of the
# window, tested on volumes made by mkfs.fat and mcopy.
add_library(ovimageview STATIC ui/src/image_view.cpp ui/src/image_properties.cpp
  ui/include/imagelib/image_view.h ui/include/imagelib/image_properties.h)
target_include_directories(ovimageview PUBLIC ui/include)
target_link_libraries(ovimageview PUBLIC ovimagelib)

ovalgate_add_test(imagelib_view_tests
  SOURCES tests/fixtures.cpp tests/disk_fixtures.cpp tests/image_view_test.cpp tests/image_properties_test.cpp
  LIBS ovimageview)

# libimagewright.so's dialogs: Qt with the desktop programs, none without.
if(OVALGATE_DESKTOP)
  add_library(ovimagelib_qt STATIC
    ui/src/qt/library_dialogs.cpp ui/src/qt/library_dialogs.h
    ui/src/qt/image_view_window.cpp ui/src/qt/image_view_window.h)
  ovalgate_qt_target(ovimagelib_qt)
  target_include_directories(ovimagelib_qt PUBLIC ui/src/qt)
  target_link_libraries(ovimagelib_qt PUBLIC ovimageview ovplatform_qt)
  target_sources(imagewright PRIVATE ui/src/qt/ks_dialogs_qt.cpp)
  target_include_directories(imagewright PRIVATE ks/src)
  target_link_libraries(imagewright PRIVATE ovimagelib_qt)
  ovalgate_add_help_page(imagewright ui/imagewright.html)

  # Pictures of the windows for scripts/screenshots.
  add_executable(imagelib_dialog_shots ui/tools/dialog_shots.cpp)
  ovalgate_qt_target(imagelib_dialog_shots)
  target_link_libraries(imagelib_dialog_shots PRIVATE ovimagelib_qt)

  if(OVALGATE_TESTS)
    ovalgate_add_qt_test(imagelib_ui_widget_tests
      SOURCES tests/fixtures.cpp tests/disk_fixtures.cpp tests/image_view_widget_test.cpp
      LIBS ovimagelib_qt imagewright)
    # A C program that knows only libimagewright.so opens the view; the closer,
    # preloaded into it, plays the user who closes it.
    add_executable(ks_view_client tests/ks_view_client.c)
    target_link_libraries(ks_view_client PRIVATE imagewright)
    target_include_directories(ks_view_client PRIVATE ks/include)
    add_library(view_closer MODULE tests/view_closer.cpp)
    target_link_libraries(view_closer PRIVATE Qt6::Widgets)
    add_dependencies(imagelib_ui_widget_tests ks_view_client view_closer)
  endif()
else()
  target_sources(imagewright PRIVATE ks/src/ks_dialogs_none.cpp)
endif()
