# Package builds (OVALGATE_DEBIAN_BUILDFLAGS, the "package" preset) compile and
# link with the flags Debian's packages get from dpkg-buildflags: fortify,
# stack protector, format checks, relro and bind-now. The build type of such a
# build is "None", so these are the only optimisation and debug flags, as in a
# build made by debhelper.
option(OVALGATE_DEBIAN_BUILDFLAGS "Compile and link with the flags of dpkg-buildflags (hardening=+all)" OFF)
if(OVALGATE_DEBIAN_BUILDFLAGS)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE debian_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  # The packages' programs are stripped (CPACK_STRIP_FILES), so the debug
  # information Debian's -g asks for would be thrown away; -g0 after it
  # leaves the code as it is (debug information never changes it) and
  # saves half of the build's time.
  string(APPEND CMAKE_C_FLAGS " ${debian_CPPFLAGS} ${debian_CFLAGS} -g0")
  string(APPEND CMAKE_CXX_FLAGS " ${debian_CPPFLAGS} ${debian_CXXFLAGS} -g0")
  foreach(kind EXE SHARED MODULE)
    string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${debian_LDFLAGS}")
  endforeach()
endif()
