# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model, which has std::thread); programs run under wine for the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks only among the cross-built libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/x86_64-w64-mingw32/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The runtime linked in, so that folvane.dll and folvane.exe need no DLL
# beyond Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Libraries found for the tests (zlib) are linked in too.
set(ZLIB_USE_STATIC_LIBS ON)

if(NOT DEFINED FOLVANE_WINEDEBUG)
  set(FOLVANE_WINEDEBUG -all)
endif()
find_program(FOLVANE_WINE NAMES wine wine64)
if(FOLVANE_WINE)
  # wine's own diagnostics left out of the tests' output unless asked for.
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=${FOLVANE_WINEDEBUG} ${FOLVANE_WINE})
endif()
