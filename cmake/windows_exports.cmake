# The Windows DLL's exports: the global names of src/folvane.map written to a
# module-definition file in the build tree, so that one list serves both.
file(READ ${PROJECT_SOURCE_DIR}/src/folvane.map folvane_map)
string(REGEX MATCHALL "folvane_[a-z_]+" folvane_exports "${folvane_map}")
list(JOIN folvane_exports "\n  " folvane_export_lines)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/folvane.def
  CONTENT "LIBRARY folvane.dll\nEXPORTS\n  ${folvane_export_lines}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/folvane.map)
target_sources(folvane PRIVATE ${PROJECT_BINARY_DIR}/folvane.def)
set_target_properties(folvane PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib"
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/folvane.map)
