# Every dependency comes from the system (Debian packages on Linux, a prefix of
# cross-built libraries for Windows); nothing is downloaded at configure time.

if(NOT MSVC)
  find_package(PkgConfig REQUIRED)
endif()
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(simdjson REQUIRED)

if(WIN32)
  # libyaml's own CMake package (vcpkg's, and the one of the cross-built
  # prefix); a static build carries YAML_DECLARE_STATIC to its users.
  find_package(yaml CONFIG REQUIRED)
  add_library(PkgConfig::LIBYAML ALIAS yaml)
else()
  pkg_check_modules(LIBYAML REQUIRED IMPORTED_TARGET yaml-0.1)
endif()

if(MSVC)
  # vcpkg's RtMidi is a CMake package.
  find_package(RtMidi CONFIG REQUIRED)
  add_library(PkgConfig::RTMIDI ALIAS RtMidi::rtmidi)
else()
  # RtMidi ships no CMake package on Debian; pkg-config carries its API defines.
  pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
endif()

if(NOT WIN32)
  find_package(X11 REQUIRED)
  if(NOT X11_XTest_FOUND)
    message(FATAL_ERROR "The XTest extension library (libxtst-dev) is required")
  endif()
  pkg_check_modules(ALSA IMPORTED_TARGET alsa)
endif()

if(TESSILO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
