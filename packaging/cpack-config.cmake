# Read by cpack for each package it makes, after its -D options: the desktop
# package depends on exactly the ovalgate package of the same run, also when
# that run sets another release (cpack -D CPACK_DEBIAN_PACKAGE_RELEASE=2).
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS
  "ovalgate (= ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}), shared-mime-info, libcap2-bin")
