# Read by cpack for each generator. For the Debian packages: each takes its
# synopsis from its own description, and the library's dependencies come from
# dpkg-shlibdeps run on the library as built.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

  file(READ "${CPACK_FOLVANE_LIBRARY_FILE_RECORD}" library)
  find_program(FOLVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT FOLVANE_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps is needed for the Debian packages (apt-get install dpkg-dev)")
  endif()
  # dpkg-shlibdeps wants a debian/control in its working directory.
  string(RANDOM LENGTH 8 tag)
  set(dir "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps-${tag}")
  file(WRITE "${dir}/debian/control" "Source: folvane\n\nPackage: ${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME}\nArchitecture: any\n")
  execute_process(COMMAND ${FOLVANE_DPKG_SHLIBDEPS} -O "${library}"
    WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE_RECURSE "${dir}")
  if(NOT rc EQUAL 0 OR NOT out MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps ${library} failed: ${err}")
  endif()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
