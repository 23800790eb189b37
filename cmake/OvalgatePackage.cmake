# The Debian packages (CPack) and the install rules of the packages' own
# files. Included last by the top-level CMakeLists, after every subsystem has
# added its install() rules; the layout is cmake/OvalgateInstall.cmake's.
#
# One build makes two packages: "ovalgate" (component ovalgate: the services,
# svcctl, ovreg, the uninstall hook, the unit, their man pages; no Qt in its
# dependency closure) and "ovalgate-desktop" (component desktop: the Qt
# programs and everything they use; depends on exactly the same version of
# ovalgate).
set(OVALGATE_PACKAGE_PREFIX /usr)
set(pkg ${PROJECT_BINARY_DIR}/packaging)

# What the maintainer scripts and the tmpfiles.d entry are made of. The
# owners and modes of the suite's folders live here, and only here.
set(OVALGATE_BINDIR ${OVALGATE_PACKAGE_PREFIX}/${OVALGATE_INSTALL_BINDIR})
set(OVALGATE_SERVICEDIR ${OVALGATE_PACKAGE_PREFIX}/${OVALGATE_INSTALL_PROGRAMDIR})
set(OVALGATE_VERSION ${PROJECT_VERSION})
set(OVALGATE_ADMIN_GROUP ovalgate)               # administrators: settings, svcctl, netbind
set(OVALGATE_SERVICE_ACCOUNT _ovalgate)          # the services run as this system user
set(OVALGATE_NETBIND ${OVALGATE_SERVICEDIR}/netbind)
set(OVALGATE_NETBIND_CAPS cap_net_bind_service,cap_net_raw,cap_net_admin+ep)
# The folders, their owners, modes and ACLs are the tmpfiles.d entry's
# (packaging/systemd/ovalgate.tmpfiles), and only its.
set(OVALGATE_RECEIVE_DIR /var/lib/ovalgate/tftp-received)
# The machine hive's first values, copied by that entry when there is none.
set(OVALGATE_FIRST_SETTINGS ${OVALGATE_PACKAGE_PREFIX}/share/ovalgate/machine.reg)
set(OVALGATE_TMPFILES ${OVALGATE_PACKAGE_PREFIX}/lib/tmpfiles.d/ovalgate.conf)

# ---- the headless package's own files ----
ovalgate_install_configured(${PROJECT_SOURCE_DIR}/packaging/systemd/ovalgate.service lib/systemd/system
  COMPONENT ovalgate)
configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/ovalgate.tmpfiles ${pkg}/ovalgate.conf @ONLY)
install(FILES ${pkg}/ovalgate.conf DESTINATION lib/tmpfiles.d COMPONENT ovalgate)
configure_file(${PROJECT_SOURCE_DIR}/packaging/machine.reg.in ${pkg}/machine.reg @ONLY)
install(FILES ${pkg}/machine.reg DESTINATION share/ovalgate COMPONENT ovalgate)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/ovalgate COMPONENT ovalgate)

# Each package's doc folder holds the copyright file and the changelog, which
# Debian wants compressed with gzip -9n.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${pkg}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${pkg}/changelog.Debian.gz
  COMMAND gzip -9nc ${pkg}/changelog.Debian > ${pkg}/changelog.Debian.gz
  DEPENDS ${pkg}/changelog.Debian VERBATIM)
add_custom_target(ovalgate_changelog ALL DEPENDS ${pkg}/changelog.Debian.gz)
foreach(component ovalgate desktop)
  set(docdir share/doc/ovalgate)
  if(component STREQUAL desktop)
    set(docdir share/doc/ovalgate-desktop)
  endif()
  install(FILES ${pkg}/changelog.Debian.gz ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
          DESTINATION ${docdir} COMPONENT ${component})
endforeach()

# ---- man pages: docs/man/NAME.SECTION.scd, made into roff by scdoc ----
# Section 1: programs people run; section 8: the services and svcctl.
set(OVALGATE_MAN_PAGES
  ovalgate:ovreg.1 ovalgate:svcctl.8 ovalgate:tftpsvc.8 ovalgate:bootpservice.8 ovalgate:pxeservice.8
  desktop:bootp.1 desktop:pxedesk.1 desktop:tftpdesk.1 desktop:tabwright.1 desktop:imagewright.1)
if(OVALGATE_DEBIAN_BUILDFLAGS)
  find_program(SCDOC scdoc REQUIRED)
else()
  find_program(SCDOC scdoc)
endif()
if(SCDOC)
  set(pages "")
  foreach(entry ${OVALGATE_MAN_PAGES})
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 component)
    list(GET entry 1 page)
    string(REGEX MATCH "[0-9]$" section ${page})
    set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.scd)
    set(out ${PROJECT_BINARY_DIR}/man/man${section}/${page})
    add_custom_command(OUTPUT ${out}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man/man${section}
      COMMAND ${SCDOC} < ${source} > ${out}
      COMMAND gzip -9nf ${out}
      DEPENDS ${source} VERBATIM)
    list(APPEND pages ${out}.gz)
    install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
  endforeach()
  add_custom_target(ovalgate_man_pages ALL DEPENDS ${pages})
else()
  message(STATUS "scdoc not found: the man pages are not built")
endif()

# ---- maintainer scripts: packaging/debian/PACKAGE/SCRIPT ----
set(scripts_ovalgate preinst postinst prerm postrm)
set(scripts_ovalgate-desktop preinst postinst postrm)
foreach(package ovalgate ovalgate-desktop)
  foreach(script ${scripts_${package}})
    configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${package}/${script} ${pkg}/${package}/${script} @ONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    list(APPEND control_${package} ${pkg}/${package}/${script})
  endforeach()
endforeach()

# ---- CPack ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ovalgate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Ovalgate developers <ovalgate@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${OVALGATE_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ovalgate desktop)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_OVALGATE_PACKAGE_NAME ovalgate)
set(CPACK_COMPONENT_OVALGATE_DESCRIPTION "network-boot suite: BOOTP/PXE and TFTP services
Ovalgate answers diskless PCs whose boot ROM speaks BOOTP or PXE with an
address and a boot file, serves that file by TFTP, and builds the boot images.
.
This package holds the boot and TFTP services, the service control tool
svcctl and the settings tool ovreg. It needs no graphical libraries.")
# useradd and groupadd make the suite's group and the services' account;
# systemd-tmpfiles (systemd's, or the standalone one) makes the folders.
set(CPACK_DEBIAN_OVALGATE_PACKAGE_DEPENDS "passwd, systemd | systemd-tmpfiles")
set(CPACK_DEBIAN_OVALGATE_PACKAGE_CONTROL_EXTRA ${control_ovalgate})

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME ovalgate-desktop)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION net)
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION "network-boot suite: desktop programs
Ovalgate answers diskless PCs whose boot ROM speaks BOOTP or PXE with an
address and a boot file, serves that file by TFTP, and builds the boot images.
.
This package holds the desktop BOOTP, PXE and TFTP servers with their
privileged helper, the bootptab editor, the boot image editor and library,
and the settings applets of the services.")
# The log files open in the program of the per-user value "Log viewer",
# xdg-open unless a user names another.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "xdg-utils")
# The exact version of ovalgate is set at packing time
# (packaging/cpack-config.cmake), so that a package made again with another
# release still names its own.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_CONTROL_EXTRA ${control_ovalgate-desktop})
configure_file(${PROJECT_SOURCE_DIR}/packaging/cpack-config.cmake ${pkg}/cpack-config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${pkg}/cpack-config.cmake)
include(CPack)
