# Installation layout shared by every subsystem (see README, "Installing").
# Paths are relative to the install prefix (/usr in the Debian package):
#   bin/                   programs people run: desktop programs, ovreg, svcctl
#   libexec/ovalgate/      programs the suite runs: services, control, uninstall
#   lib/ovalgate/          loadable modules: the settings applets, svcsweep
#   share/ovalgate/help/   help pages (ovalgate_add_help_page)
#   share/applications/    desktop entries, "ovalgate-PROGRAM.desktop"
#   share/mime/packages/   MIME types ("ovalgate-PROGRAM.xml")
#   lib/systemd/system/    ovalgate.service
# Each subsystem installs its own programs, help pages, desktop entries and
# MIME types in its own CMakeLists with these folders.
#
# The install rules make two Debian packages (cmake/OvalgatePackage.cmake):
# component "ovalgate" (services, svcctl, ovreg, the uninstall hook, the unit;
# nothing that links Qt) and component "desktop" (everything else: the Qt
# programs, applets, libimagewright.so, help, desktop entries, MIME types, the
# desktop servers' helper). A rule without COMPONENT goes to the desktop
# package; the headless programs' rules say COMPONENT ovalgate.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME desktop)
include(GNUInstallDirs)
set(OVALGATE_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
set(OVALGATE_INSTALL_PROGRAMDIR libexec/ovalgate)
set(OVALGATE_INSTALL_MODULEDIR lib/ovalgate)
set(OVALGATE_INSTALL_HELPDIR ${CMAKE_INSTALL_DATADIR}/ovalgate/help)
set(OVALGATE_INSTALL_APPLICATIONSDIR ${CMAKE_INSTALL_DATADIR}/applications)
set(OVALGATE_INSTALL_MIMEDIR ${CMAKE_INSTALL_DATADIR}/mime/packages)
# The run path of a program in bin/ that links a private library of
# lib/ovalgate/ (libimagewright.so): INSTALL_RPATH ${OVALGATE_INSTALL_BIN_RPATH}.
set(OVALGATE_INSTALL_BIN_RPATH "$ORIGIN/../${OVALGATE_INSTALL_MODULEDIR}")

# ovalgate_install_configured(SOURCE DESTINATION [RENAME NAME] [COMPONENT C])
# Installs a text file in which @OVALGATE_PREFIX@, @OVALGATE_BINDIR@,
# @OVALGATE_PROGRAMDIR@ and @OVALGATE_MODULEDIR@ become the absolute folders
# of the prefix actually installed to (desktop entries, the systemd unit).
function(ovalgate_install_configured source destination)
  cmake_parse_arguments(C "" "RENAME;COMPONENT" "" ${ARGN})
  if(NOT C_COMPONENT)
    set(C_COMPONENT ${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME})
  endif()
  get_filename_component(source ${source} ABSOLUTE)
  get_filename_component(name ${source} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  if(C_RENAME)
    set(name ${C_RENAME})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/installed/${name})
  install(CODE "
    set(OVALGATE_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(OVALGATE_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${OVALGATE_INSTALL_BINDIR}\")
    set(OVALGATE_PROGRAMDIR \"\${CMAKE_INSTALL_PREFIX}/${OVALGATE_INSTALL_PROGRAMDIR}\")
    set(OVALGATE_MODULEDIR \"\${CMAKE_INSTALL_PREFIX}/${OVALGATE_INSTALL_MODULEDIR}\")
    configure_file(\"${source}\" \"${out}\" @ONLY)" COMPONENT ${C_COMPONENT})
  install(FILES ${out} DESTINATION ${destination} COMPONENT ${C_COMPONENT})
endfunction()
