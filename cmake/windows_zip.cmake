# The Windows archive: "cpack -G ZIP" (or the folvane_zip target) in a Windows
# build directory makes folvane-VERSION-win64.zip, unpacked and run as it is.
set(CPACK_PACKAGE_NAME folvane)
set(CPACK_PACKAGE_VENDOR folvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME folvane-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT command)
include(CPack)
add_custom_target(folvane_zip
  COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  DEPENDS folvane folvane_tool
  COMMENT "folvane-${PROJECT_VERSION}-win64.zip")
