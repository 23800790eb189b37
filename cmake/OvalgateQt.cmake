# Helpers for the Qt desktop programs (only included with OVALGATE_DESKTOP).
include(GNUInstallDirs)

# ovalgate_qt_target(TARGET): runs moc over the target's Q_OBJECT classes.
# Headers with Q_OBJECT must be among the target's sources.
function(ovalgate_qt_target target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
endfunction()

# ovalgate_add_help_page(PROGRAM FILE)
# A program's help page: copied to <build>/share/ovalgate/help/PROGRAM.html,
# where qtk::FindHelpPage finds it from any program in the build tree, and
# installed to <prefix>/share/ovalgate/help/PROGRAM.html.
function(ovalgate_add_help_page program file)
  get_filename_component(source ${file} ABSOLUTE)
  configure_file(${source} ${PROJECT_BINARY_DIR}/share/ovalgate/help/${program}.html COPYONLY)
  install(FILES ${source} DESTINATION ${OVALGATE_INSTALL_HELPDIR} RENAME ${program}.html)
endfunction()

# ovalgate_add_qt_test(NAME SOURCES... LIBS... [LABELS ...])
# A GoogleTest executable for widget tests. Its main (from
# ovplatform_qt_testing) makes the QApplication on the offscreen platform
# (unless the environment names another, as under xvfb-run) with a private
# XDG_RUNTIME_DIR always; it also drops the offscreen propagateSizeHints
# warning.
# Each test runs in a process of its own; answer modal boxes with
# qtk::testing::WhenModal, which closes a box nobody expected.
function(ovalgate_add_qt_test name)
  ovalgate_add_test(${name} QT ${ARGN})
endfunction()
