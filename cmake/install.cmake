# Installation and packaging: the shared library with its header, pkg-config
# file, CMake package, the folvane command, the man pages, and a Debian package.

include(CMakePackageConfigHelpers)

set(FOLVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/folvane)

install(TARGETS folvane EXPORT folvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/folvane.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

if(TARGET folvane_tool)
  install(TARGETS folvane_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/man/folvane.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/man/folvane.3
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)

# pkg-config: the prefix is found from the file's own place, so the installed
# tree can be moved (and installed with "cmake --install --prefix").
file(RELATIVE_PATH FOLVANE_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" FOLVANE_PC_TO_PREFIX "${FOLVANE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/folvane.pc.in ${PROJECT_BINARY_DIR}/folvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/folvane.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# CMake package: find_package(folvane CONFIG) gives folvane::folvane.
install(EXPORT folvaneTargets NAMESPACE folvane:: DESTINATION ${FOLVANE_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/folvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/folvaneConfig.cmake INSTALL_DESTINATION ${FOLVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/folvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/folvaneConfig.cmake
  ${PROJECT_BINARY_DIR}/folvaneConfigVersion.cmake
  DESTINATION ${FOLVANE_CMAKE_DIR} COMPONENT development)

# Debian package: "cpack -G DEB" in the build directory.
set(CPACK_PACKAGE_NAME folvane)
set(CPACK_PACKAGE_VENDOR folvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "A small library with a plain C interface that turns pages of PDF \
files, and the folvane command built on it.")
set(CPACK_PACKAGE_CONTACT "folvane maintainers <folvane@example.org>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
