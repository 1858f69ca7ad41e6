# Every dependency comes from the system (Debian packages on Linux, a prefix of
# cross-built libraries for Windows); nothing is downloaded at configure time.
# The versions asked for are the oldest whose API the code uses.

if(NOT MSVC)
  find_package(PkgConfig REQUIRED)
endif()

# For packages whose version file accepts a request only from the found
# release's own major or minor series, so that asking find_package for the
# oldest usable version would refuse every newer series.
function(_tessilo_require_version package minimum)
  if(${package}_VERSION VERSION_LESS minimum)
    message(FATAL_ERROR "${package} ${${package}_VERSION} is too old: tessilo needs ${minimum} "
                        "or newer")
  endif()
endfunction()

find_package(Threads REQUIRED)
find_package(fmt 8.0 REQUIRED)  # fmt::format_string
find_package(simdjson REQUIRED)
_tessilo_require_version(simdjson 1.0)

# tessilo::libyaml and tessilo::rtmidi name the two libraries however they
# were found.
if(WIN32)
  # libyaml's own CMake package (vcpkg's, and the one of the cross-built
  # prefix); a static build carries YAML_DECLARE_STATIC to its users.
  find_package(yaml 0.2 CONFIG REQUIRED)
  add_library(tessilo::libyaml ALIAS yaml)
else()
  pkg_check_modules(LIBYAML REQUIRED IMPORTED_TARGET yaml-0.1>=0.2)
  add_library(tessilo::libyaml ALIAS PkgConfig::LIBYAML)
endif()

if(MSVC)
  # vcpkg's RtMidi is a CMake package.
  find_package(RtMidi CONFIG REQUIRED)
  _tessilo_require_version(RtMidi 5.0)
  add_library(tessilo::rtmidi ALIAS RtMidi::rtmidi)
else()
  # RtMidi ships no CMake package on Debian; pkg-config carries its API
  # defines. The cross-built prefix has a .pc file of its own.
  pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi>=5.0)
  add_library(tessilo::rtmidi ALIAS PkgConfig::RTMIDI)
endif()

if(NOT WIN32)
  find_package(X11 REQUIRED)
  if(NOT X11_XTest_FOUND)
    message(FATAL_ERROR "The XTest extension library (libxtst-dev) is required")
  endif()
  # Optional for the program (it routes alsa-lib's messages and watches the
  # connections to its port where it has them), required by the test tools,
  # which play MIDI through both themselves.
  if(TESSILO_BUILD_TESTS OR TESSILO_BUILD_BENCHMARKS)
    set(_midi_system_required REQUIRED)
  endif()
  pkg_check_modules(ALSA IMPORTED_TARGET alsa>=1.0)
  # sd-bus, for RealtimeKit; without it the handling thread gets realtime
  # scheduling only where the process may take it itself.
  pkg_check_modules(SYSTEMD IMPORTED_TARGET libsystemd>=240)
  pkg_check_modules(JACK ${_midi_system_required} IMPORTED_TARGET jack>=0.125)
  # --keybindings: layouts compiled from xkb-data, and the X server's keymap.
  pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon>=0.5 xkbcommon-x11>=0.5 xcb)
endif()

if(TESSILO_BUILD_TESTS)
  find_package(GTest 1.10 REQUIRED)  # GTEST_SKIP, INSTANTIATE_TEST_SUITE_P
  # The end-to-end and reliability harnesses; without Python they are left out.
  find_package(Python3 COMPONENTS Interpreter)
endif()
if(TESSILO_BUILD_BENCHMARKS)
  find_package(benchmark 1.6 REQUIRED)  # --benchmark_enable_random_interleaving
endif()
