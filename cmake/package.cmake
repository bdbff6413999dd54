# Debian packages: "cpack -G DEB" in a build directory makes libfolvane0,
# libfolvane-dev and folvane from the install components of install.cmake.

set(FOLVANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

set(CPACK_PACKAGE_NAME folvane)
set(CPACK_PACKAGE_VENDOR folvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Read by cpack itself: each Debian package gets its own synopsis line.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake)
set(CPACK_PACKAGE_CONTACT "folvane developers <folvane@example.org>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL library development command)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE folvane)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Run-time dependencies of the binaries (libc6, libstdc++6, libgcc-s1) come
# from dpkg-shlibdeps: through CPack for the command, in cpack_project.cmake
# for the library (see below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libfolvane${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# CPack's own handling of a shared library adds maintainer scripts that call
# ldconfig, which leave the package behind as "rc" after dpkg -r; instead the
# package declares the ldconfig trigger and its shlibs file itself, and
# cpack_project.cmake asks dpkg-shlibdeps for its dependencies.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/shlibs
  "libfolvane ${PROJECT_VERSION_MAJOR} ${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME} (>= ${PROJECT_VERSION})\n")
# The symbols file names the version that added each function, so that a
# program needs no newer library than the functions it calls.
configure_file(${FOLVANE_PACKAGING_DIR}/symbols.in ${PROJECT_BINARY_DIR}/packaging/symbols @ONLY)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${FOLVANE_PACKAGING_DIR}/triggers ${PROJECT_BINARY_DIR}/packaging/shlibs
  ${PROJECT_BINARY_DIR}/packaging/symbols)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/library-file CONTENT "$<TARGET_FILE:folvane>")
set(CPACK_FOLVANE_LIBRARY_FILE_RECORD ${PROJECT_BINARY_DIR}/packaging/library-file)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "library that turns pages of PDF files
folvane turns pages of PDF files. It finds every object by scanning the
file's bytes, so damaged files work, expands compressed object streams with
its own Deflate decoder, and writes a file in which only the turned page
dictionaries change and every other object is copied byte for byte.

This package holds the shared library, with a plain C interface: seven
functions, and a document interface for hosts that ask many things of one
file.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libfolvane-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "library that turns pages of PDF files - development files
folvane turns pages of PDF files, copying every object but the turned page
dictionaries byte for byte.

This package holds what programs that use the library are built with: the
C header, the link to the shared library, the pkg-config file, the CMake
package (find_package(folvane)) and the folvane(3) manual page.")

set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME folvane)
set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION text)
set(CPACK_DEBIAN_COMMAND_DESCRIPTION "turn pages of PDF files from the command line
folvane rotate turns the chosen pages of a PDF file by a quarter turn or sets
their rotation; folvane info shows the rotation of every page, as a table or
JSON. Every object but the turned page dictionaries is copied byte for byte,
and damaged files work.

This package holds the command, its manual page and its bash completion.")

# Each package carries the copyright file and the changelog in its own
# documentation directory; a plain "cmake --install" leaves them out.
configure_file(${FOLVANE_PACKAGING_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog
  @ONLY)
set(FOLVANE_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog)
foreach(component library development command)
  string(TOUPPER ${component} upper)
  install(FILES ${FOLVANE_PACKAGING_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
if(FOLVANE_GZIP)
  add_custom_command(OUTPUT ${FOLVANE_CHANGELOG}.gz
    COMMAND ${CMAKE_COMMAND} -DGZIP=${FOLVANE_GZIP} -DIN=${FOLVANE_CHANGELOG}
      -DOUT=${FOLVANE_CHANGELOG}.gz -P ${CMAKE_CURRENT_LIST_DIR}/gzip.cmake
    DEPENDS ${FOLVANE_CHANGELOG} ${CMAKE_CURRENT_LIST_DIR}/gzip.cmake VERBATIM)
  add_custom_target(folvane_changelog ALL DEPENDS ${FOLVANE_CHANGELOG}.gz)
  foreach(component library development command)
    string(TOUPPER ${component} upper)
    install(FILES ${FOLVANE_CHANGELOG}.gz RENAME changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
endif()

include(CPack)

# The packages built from this build directory, checked and run through lintian.
if(FOLVANE_TESTS)
  set(extra_flags "")
  if(FOLVANE_SANITIZE)
    set(extra_flags "-fsanitize=address,undefined")
  endif()
  add_test(NAME package
    COMMAND bash ${FOLVANE_PACKAGING_DIR}/check_packages.sh ${PROJECT_BINARY_DIR} ${PROJECT_VERSION}
      ${CMAKE_CPACK_COMMAND} ${CMAKE_C_COMPILER} ${PROJECT_SOURCE_DIR}/examples "${extra_flags}"
      "$<$<BOOL:${FOLVANE_IMAGE_LIBS}>:image>")
  set_tests_properties(package PROPERTIES LABELS package TIMEOUT 900 SKIP_RETURN_CODE 77)
endif()
