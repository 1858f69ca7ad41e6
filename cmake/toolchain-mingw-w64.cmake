# Cross-builds the Windows x64 program on Linux with Debian's mingw-w64 and runs
# what it builds (tests, try_run) under Wine.
#
# Libraries are looked for only in the dependency prefix, which holds the
# libraries built for Windows (RtMidi, libyaml, simdjson, fmt, GoogleTest),
# and in the mingw-w64 sysroot. The prefix is TESSILO_MINGW_PREFIX, given with
# -D or in the environment; its default is build-win/prefix in the source tree.
#
#   cmake --preset win        (CMakePresets.json)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_tessilo_triplet x86_64-w64-mingw32)

if(NOT TESSILO_MINGW_PREFIX)
  if(DEFINED ENV{TESSILO_MINGW_PREFIX})
    set(TESSILO_MINGW_PREFIX "$ENV{TESSILO_MINGW_PREFIX}")
  else()
    get_filename_component(TESSILO_MINGW_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build-win/prefix"
                           ABSOLUTE)
  endif()
endif()
# try_compile projects read this file again; hand them the same prefix.
set(ENV{TESSILO_MINGW_PREFIX} "${TESSILO_MINGW_PREFIX}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSILO_MINGW_PREFIX)

# The -posix variants: GCC 12's -win32 thread model has no std::mutex or
# std::thread.
set(CMAKE_C_COMPILER /usr/bin/${_tessilo_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${_tessilo_triplet}-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/${_tessilo_triplet}-windres)
set(CMAKE_AR /usr/bin/${_tessilo_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${_tessilo_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

# One self-contained .exe: the C and C++ runtimes and winpthreads linked in,
# so that no MinGW DLL has to travel with it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Wine, through a script that runs a program once more when Wine ended it
# before it had started (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-emulator)

set(CMAKE_FIND_ROOT_PATH "${TESSILO_MINGW_PREFIX}" /usr/${_tessilo_triplet})
set(CMAKE_PREFIX_PATH "${TESSILO_MINGW_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the prefix's .pc files only, never the build machine's.
set(PKG_CONFIG_EXECUTABLE /usr/bin/pkg-config CACHE FILEPATH "")
set(ENV{PKG_CONFIG_LIBDIR} "${TESSILO_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
