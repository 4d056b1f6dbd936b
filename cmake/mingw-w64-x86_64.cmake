# Cross build for 64-bit Windows with mingw-w64's g++ (posix threads variant), linked
# statically so the executables need no compiler run-time DLLs. Libraries for the target come
# only from mingw-w64's own folder and the prefix that scripts/windows-build.sh fills
# (VANTORE_WINDOWS_DEPS, default build/windows/deps/prefix): never from the host's /usr.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

if(DEFINED ENV{VANTORE_WINDOWS_DEPS})
  set(VANTORE_WINDOWS_DEPS $ENV{VANTORE_WINDOWS_DEPS})
else()
  get_filename_component(VANTORE_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build/windows/deps/prefix ABSOLUTE)
endif()
# try_compile projects get this file again; the environment carries the prefix there.
set(ENV{VANTORE_WINDOWS_DEPS} ${VANTORE_WINDOWS_DEPS})

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${VANTORE_WINDOWS_DEPS})
set(CMAKE_PREFIX_PATH ${VANTORE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the target's libraries only.
set(ENV{PKG_CONFIG_LIBDIR} ${VANTORE_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under wine (through a wrapper, see wine-run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
