# What `cmake --install` puts where, and the Debian package that CPack makes
# of it:
#
#   cmake --preset pkg               # Debian's build flags from the environment
#   cmake --build --preset pkg
#   (cd build-pkg && cpack)          # tessilo_VERSION_amd64.deb
#
# (The preset builds the program, the package's files and the two test tools
# of scripts/test-package, and lets cpack skip building the whole tree.)
#
# The version is the project's (project() in CMakeLists.txt); the files that
# have to write it themselves are checked against it here.

include(GNUInstallDirs)

set(_pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(_pkg_out ${PROJECT_BINARY_DIR}/packaging)

# Writes a generated file only when its text changes, so that what is made
# from it is not made again at every configure.
function(_pkg_write path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()

# --- the version, once --------------------------------------------------------
# vcpkg reads its manifest before CMake runs, and a Debian changelog names the
# version of each entry: both must agree with project().
file(READ ${PROJECT_SOURCE_DIR}/vcpkg.json _pkg_manifest)
string(JSON _pkg_manifest_version GET "${_pkg_manifest}" version)
file(STRINGS ${_pkg_src}/debian/changelog _pkg_changelog_top LIMIT_COUNT 1)
string(REGEX REPLACE "^tessilo \\(([^)]*)\\).*" "\\1" _pkg_changelog_version
                     "${_pkg_changelog_top}")
set(_pkg_manifest_file vcpkg.json)
set(_pkg_changelog_file packaging/debian/changelog)
foreach(_pkg_where IN ITEMS manifest changelog)
  if(NOT _pkg_${_pkg_where}_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${_pkg_${_pkg_where}_file} names version "
                        "'${_pkg_${_pkg_where}_version}', project() in CMakeLists.txt "
                        "${PROJECT_VERSION}: the version is project()'s, the others follow it")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/vcpkg.json ${_pkg_src}/debian/changelog
             ${PROJECT_SOURCE_DIR}/docs/tessilo.1 ${PROJECT_SOURCE_DIR}/LICENSE)

# --- documentation ------------------------------------------------------------
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The licence in Debian's machine-readable copyright format, made from LICENSE
# so that the text lives in one file.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _pkg_license)
if(NOT _pkg_license MATCHES "\nCopyright \\(c\\) ([^\n]*)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) ...' before the licence text")
endif()
set(_pkg_holders "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" _pkg_license_text)
string(REGEX REPLACE "\n\n" "\n.\n" _pkg_license_text "${_pkg_license_text}")
string(REGEX REPLACE "\n" "\n " _pkg_license_text "${_pkg_license_text}")
_pkg_write(${_pkg_out}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tessilo

Files: *
Copyright: ${_pkg_holders}
License: Expat
 ${_pkg_license_text}
")
install(FILES ${_pkg_out}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Linux alone: the program's strip, the manual page, the pieces that open
# /dev/uinput to the user and the user service.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

# --- the program --------------------------------------------------------------
# install(TARGETS tessilo) stands beside the target. A stripping install
# (cmake --install --strip, CPack) also drops the sections that strip keeps by
# default and a program does not need, as Debian's own tools do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:tessilo>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")

set(TESSILO_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule goes, relative to the install prefix (udev reads /usr/lib/udev/rules.d)")
set(TESSILO_MODULES_LOAD_DIR "lib/modules-load.d" CACHE STRING
    "Where the modules-load.d entry goes, relative to the install prefix")
install(FILES ${_pkg_src}/linux/60-tessilo-uinput.rules DESTINATION ${TESSILO_UDEV_RULES_DIR})
install(FILES ${_pkg_src}/linux/tessilo.conf DESTINATION ${TESSILO_MODULES_LOAD_DIR})

# The user service: the program's installed path written into its command line.
set(TESSILO_SYSTEMD_USER_UNIT_DIR "lib/systemd/user" CACHE STRING
    "Where the systemd user unit goes, relative to the install prefix (systemd reads /usr/lib/systemd/user)")
set(TESSILO_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/tessilo)
configure_file(${_pkg_src}/linux/tessilo.service.in ${_pkg_out}/tessilo.service @ONLY)
install(FILES ${_pkg_out}/tessilo.service DESTINATION ${TESSILO_SYSTEMD_USER_UNIT_DIR})
# Its settings file, commented, among the examples (the Windows zip has no use for it).
install(FILES ${_pkg_src}/linux/tessilo-service.conf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        RENAME tessilo.conf)

# The page names the version in its footer; the source says "tessilo" alone.
file(READ ${PROJECT_SOURCE_DIR}/docs/tessilo.1 _pkg_page)
string(REGEX REPLACE "(\n\\.TH [^\n]*) \"tessilo\"" "\\1 \"tessilo ${PROJECT_VERSION}\""
                     _pkg_versioned_page "${_pkg_page}")
if(_pkg_versioned_page STREQUAL _pkg_page)
  message(FATAL_ERROR "docs/tessilo.1: the .TH line names no source \"tessilo\"")
endif()
_pkg_write(${_pkg_out}/tessilo.1 "${_pkg_versioned_page}")

# Debian installs manual pages and changelogs compressed, and gzip -n leaves
# the time and name out so that the package is the same on every build.
find_program(TESSILO_GZIP gzip)
if(TESSILO_GZIP)
  foreach(_pkg_file IN ITEMS ${_pkg_out}/tessilo.1 ${_pkg_src}/debian/changelog)
    get_filename_component(_pkg_name ${_pkg_file} NAME)
    add_custom_command(OUTPUT ${_pkg_out}/${_pkg_name}.gz
                       COMMAND ${TESSILO_GZIP} -n -9 -c ${_pkg_file} > ${_pkg_out}/${_pkg_name}.gz
                       DEPENDS ${_pkg_file} VERBATIM)
  endforeach()
  add_custom_target(tessilo_package_files ALL
                    DEPENDS ${_pkg_out}/tessilo.1.gz ${_pkg_out}/changelog.gz)
  install(FILES ${_pkg_out}/tessilo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${_pkg_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  add_custom_target(tessilo_package_files)
  install(FILES ${_pkg_out}/tessilo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${_pkg_src}/debian/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# --- the Debian package -------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessilo)
set(CPACK_PACKAGE_VENDOR "the tessilo authors")
set(CPACK_PACKAGE_CONTACT "the tessilo authors <tessilo@tessilo.invalid>")
# The summary is project()'s DESCRIPTION; CPack puts this text below it.
set(CPACK_PACKAGE_DESCRIPTION
    "tessilo listens on one MIDI input port (ALSA or JACK, through RtMidi) and
compares every message with the entries of a YAML mapping file. When an entry
matches, it types the entry's keys into the application that has the keyboard
focus, as hardware scan codes, through a uinput virtual keyboard or the X
server's XTEST extension.

The package holds a udev rule that gives the user at the seat write access to
/dev/uinput, and a modules-load.d entry that loads the uinput module at boot.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg_src}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
