# Debian packages with CPack (cpack -G DEB in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr; scripts/debs.sh does it): one package per install
# component of cmake/QuarvelInstall.cmake.
#   quarvel          runtime:     the run-time packages, the package variants, the designers, the demo
#   libquarvel-dev   development: headers, static libraries, the CMake and pkg-config files
set(CPACK_PACKAGE_NAME quarvel)
set(CPACK_PACKAGE_VENDOR "The Quarvel developers")
set(CPACK_PACKAGE_CONTACT "Quarvel maintainers <maintainers@users.noreply.c-seed-42d8ae19.example>")
# No common summary: CPack would put it before each package's own first line.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The packages install to /usr; configure with -DCMAKE_INSTALL_PREFIX=/usr as well, so that
# the libraries go to the multiarch folder (GNUInstallDirs chooses it for /usr only).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the binaries link (dpkg-shlibdeps); the run-time packages
# that the variants and designers link are found in the package's own tree. Their names
# carry no version (a package requires libVCL40.so by that name), so no shlibs file is
# made for them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
string(REGEX REPLACE "^/" "" staged_libdir "${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${staged_libdir})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME quarvel)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The run-time packages stand in the linker's search path: ldconfig runs through the
# trigger, as Debian asks (CPack adds its own ldconfig calls besides).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
# A captured stack is symbolized with libdw, loaded only when a stack is first read
# (quarvel-symbolize links it, so it is a dependency all the same); stacks are captured
# with libunwind where it is installed (loaded when capture is switched on; without it
# the C library's slower backtrace).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "libdw1, libunwind8")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "exception logging components for Qt 6 Widgets - run-time files
Quarvel gives a Qt 6 Widgets application a hub for the exceptions that
escape its handlers and three recorders: a message box with a list window,
a text or HTML file log and the system log.

This package holds the run-time packages libVCL40.so and libVCL30.so, the
design-time package Qvl for each of them with its designer host, the demo
program quarvel-demo, and quarvel-symbolize, which names the frames of crash
records by build ID.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquarvel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The static libraries hold no program of their own to compute depends from: the headers
# and the package configuration need Qt's development files, the run-time packages
# (imported by the configuration) come from the run-time package of the same version.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "quarvel (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}), qt6-base-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS "cmake, pkg-config")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "exception logging components for Qt 6 Widgets - development files
Quarvel gives a Qt 6 Widgets application a hub for the exceptions that
escape its handlers and three recorders: a message box with a list window,
a text or HTML file log and the system log.

This package holds the headers, the static libraries, the configuration for
CMake's find_package(Quarvel) and the pkg-config file quarvel.pc.")

# Each package's copyright and changelog, as Debian asks: /usr/share/doc/<package>/; and
# the programs' manual pages. Compressed without a time stamp, so that a rebuild gives
# the same bytes.
set(deb_dir ${PROJECT_BINARY_DIR}/debian)
configure_file(cmake/debian/changelog.in ${deb_dir}/changelog.Debian @ONLY)
set(gzipped ${deb_dir}/changelog.Debian.gz)
add_custom_command(OUTPUT ${deb_dir}/changelog.Debian.gz
  COMMAND gzip -9nkf changelog.Debian
  DEPENDS ${deb_dir}/changelog.Debian
  WORKING_DIRECTORY ${deb_dir}
  VERBATIM)
set(man_pages)
foreach(page IN ITEMS quarvel-demo quarvel-designer quarvel-designer30 quarvel-symbolize)
  add_custom_command(OUTPUT ${deb_dir}/${page}.1.gz
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/cmake/debian/man/${page}.1 > ${deb_dir}/${page}.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/man/${page}.1
    VERBATIM)
  list(APPEND gzipped ${deb_dir}/${page}.1.gz)
  list(APPEND man_pages ${deb_dir}/${page}.1.gz)
endforeach()
add_custom_target(quarvel_debian_files ALL DEPENDS ${gzipped})
foreach(component IN ITEMS runtime development)
  string(TOUPPER ${component} upper)
  install(FILES cmake/debian/copyright ${deb_dir}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME} COMPONENT ${component})
endforeach()
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

include(CPack)
