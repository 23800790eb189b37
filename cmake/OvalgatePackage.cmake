# The Debian package (CPack) and the install rules of the package's own
# files. Included last by the top-level CMakeLists, after every subsystem has
# added its install() rules; the layout is cmake/OvalgateInstall.cmake's.
set(OVALGATE_PACKAGE_PREFIX /usr)
# The maintainer scripts name the package's own folders.
set(OVALGATE_BINDIR ${OVALGATE_PACKAGE_PREFIX}/${OVALGATE_INSTALL_BINDIR})
set(OVALGATE_SERVICEDIR ${OVALGATE_PACKAGE_PREFIX}/${OVALGATE_INSTALL_PROGRAMDIR})
set(OVALGATE_VERSION ${PROJECT_VERSION})

# The programs and libraries install themselves beside their own CMakeLists.
set(pkg ${PROJECT_BINARY_DIR}/packaging)
ovalgate_install_configured(${PROJECT_SOURCE_DIR}/packaging/systemd/ovalgate.service lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION share/doc/ovalgate)

# Debian wants the changelog compressed with gzip -9n.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${pkg}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${pkg}/changelog.Debian.gz
  COMMAND gzip -9nc ${pkg}/changelog.Debian > ${pkg}/changelog.Debian.gz
  DEPENDS ${pkg}/changelog.Debian VERBATIM)
add_custom_target(ovalgate_changelog ALL DEPENDS ${pkg}/changelog.Debian.gz)
install(FILES ${pkg}/changelog.Debian.gz DESTINATION share/doc/ovalgate)

foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script} ${pkg}/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ovalgate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Ovalgate developers <ovalgate@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "network-boot suite: BOOTP/PXE and TFTP servers, boot images")
set(CPACK_PACKAGE_DESCRIPTION "Ovalgate answers diskless PCs whose boot ROM speaks BOOTP or PXE with an
address and a boot file, serves that file by TFTP, and builds the boot images.
It has boot server services and desktop programs, a bootptab editor, a boot
image editor and settings programs for the services.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${OVALGATE_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcap2-bin, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkg}/postinst ${pkg}/prerm ${pkg}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
