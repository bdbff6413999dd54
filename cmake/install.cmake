# Installation: the shared library, its header, pkg-config file and CMake
# package, the folvane command with its completion, the gzipped man pages.
#
# Three components, one Debian package each (see package.cmake):
#   library      the shared library with its SONAME link       -> libfolvane0
#   development  header, .so link, folvane.pc, CMake package,
#                folvane(3)                                     -> libfolvane-dev
#   command      the folvane command, folvane(1), completion    -> folvane

include(CMakePackageConfigHelpers)

set(FOLVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/folvane)

install(TARGETS folvane EXPORT folvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
install(FILES ${PROJECT_SOURCE_DIR}/include/folvane.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

if(TARGET folvane_tool)
  install(TARGETS folvane_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/folvane.bash
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME folvane
    COMPONENT command)
endif()

# Man pages are installed compressed as distributions ship them: gzip -9n
# keeps no name or time stamp, so the same page gives the same bytes.
find_program(FOLVANE_GZIP gzip)
mark_as_advanced(FOLVANE_GZIP)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
foreach(page folvane.1:command folvane.3:development)
  string(REPLACE ":" ";" page "${page}")
  list(GET page 0 name)
  list(GET page 1 component)
  string(REGEX REPLACE ".*\\." "" section ${name})
  set(source ${PROJECT_SOURCE_DIR}/man/${name})
  if(FOLVANE_GZIP)
    set(packed ${PROJECT_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${packed}
      COMMAND ${CMAKE_COMMAND} -DGZIP=${FOLVANE_GZIP} -DIN=${source} -DOUT=${packed}
        -P ${CMAKE_CURRENT_LIST_DIR}/gzip.cmake
      DEPENDS ${source} ${CMAKE_CURRENT_LIST_DIR}/gzip.cmake VERBATIM)
    list(APPEND FOLVANE_MAN_PAGES ${packed})
    install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
      COMPONENT ${component})
  else()
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
      COMPONENT ${component})
  endif()
endforeach()
if(FOLVANE_MAN_PAGES)
  add_custom_target(folvane_man ALL DEPENDS ${FOLVANE_MAN_PAGES})
endif()

# pkg-config: under the prefix /usr with the standard directories the file
# names none (the compiler and the linker search them already, and pkg-config
# prints -I and -L for any path it does not know as a system directory, as a
# path relative to the file would be), so that it gives just -lfolvane.
# Anywhere else the prefix is found from the file's own place, so that the
# installed tree can be moved (and installed with "cmake --install --prefix").
# Which of the two is installed is decided at install time, when the prefix
# (the Debian packages' /usr among others) is known.
file(RELATIVE_PATH FOLVANE_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" FOLVANE_PC_TO_PREFIX "${FOLVANE_PC_TO_PREFIX}")
set(FOLVANE_PC_PREFIX "\${pcfiledir}/${FOLVANE_PC_TO_PREFIX}")
set(FOLVANE_PC_CFLAGS "-I\${includedir}")
set(FOLVANE_PC_LIBS "-L\${libdir} -lfolvane")
configure_file(${CMAKE_CURRENT_LIST_DIR}/folvane.pc.in ${PROJECT_BINARY_DIR}/folvane.pc @ONLY)
set(folvane_pc_system ${PROJECT_BINARY_DIR}/folvane.pc)
if(CMAKE_INSTALL_INCLUDEDIR STREQUAL "include" AND (CMAKE_INSTALL_LIBDIR STREQUAL "lib" OR
    (CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_LIBDIR STREQUAL "lib/${CMAKE_LIBRARY_ARCHITECTURE}")))
  set(FOLVANE_PC_PREFIX /usr)
  set(FOLVANE_PC_CFLAGS "")
  set(FOLVANE_PC_LIBS "-lfolvane")
  set(folvane_pc_system ${PROJECT_BINARY_DIR}/folvane-system.pc)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/folvane.pc.in ${folvane_pc_system} @ONLY)
endif()
# (CPack installs the packages' files with the prefix /usr under DESTDIR.)
install(CODE "
  set(folvane_pc \"${PROJECT_BINARY_DIR}/folvane.pc\")
  if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/?$\")
    set(folvane_pc \"${folvane_pc_system}\")
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
    TYPE FILE RENAME folvane.pc FILES \"\${folvane_pc}\")
" COMPONENT development)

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

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_zip.cmake)
elseif(EXISTS ${CMAKE_CURRENT_LIST_DIR}/package.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
endif()
