# The library directory on Debian and its derivatives: the multiarch one,
# lib/<triplet>, whatever the prefix, unless CMAKE_INSTALL_LIBDIR is given.
#
# GNUInstallDirs picks lib/<triplet> only when the prefix is /usr when CMake
# runs; the Debian packages are made from a build configured for any prefix
# (cpack installs it again under /usr), so their library would land in /usr/lib,
# where a cross-compiling pkg-config does not look. Debian's own packaging
# passes -DCMAKE_INSTALL_LIBDIR=lib/<triplet>; this gives every build that
# default. Debian's dynamic linker and pkg-config search /usr/local/lib/<triplet>
# too, and a relocated install finds its files relative to each other.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE
    AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
    "Object code libraries (lib/${CMAKE_LIBRARY_ARCHITECTURE}, Debian's multiarch directory)")
endif()
