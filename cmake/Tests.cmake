# Every case of a GoogleTest program is a ctest test of its own, so that ctest
# lists, selects and reruns single cases (ctest -N, -R, --rerun-failed). The
# cases are listed just before the tests run (PRE_TEST) by the program itself
# (--gtest_list_tests), under CMAKE_CROSSCOMPILING_EMULATOR in the Windows
# build: listing them at build time would need Wine and its prefix there too.
include(GoogleTest)

# tessilo_add_gtest(TARGET [SERIAL] [LOCK RESOURCE] [WORKING_DIRECTORY DIR])
#   Every case is labelled with the program's name (ctest -L TARGET).
#   LOCK: a resource that only one case at a time may hold (RESOURCE_LOCK),
#   such as the keyboard focus of a shared display, which a second case
#   beside it would take away.
#   SERIAL: each case runs alone (RUN_SERIAL).
function(tessilo_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SERIAL" "LOCK;WORKING_DIRECTORY" "")
  # One label only: gtest_discover_tests splits a list value in PROPERTIES.
  set(properties LABELS ${target})
  if(arg_LOCK)
    list(APPEND properties RESOURCE_LOCK ${arg_LOCK})
  endif()
  if(arg_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  set(directory)
  if(arg_WORKING_DIRECTORY)
    set(directory WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  endif()
  # The first program that Wine starts in a prefix waits for the prefix's
  # services: more than the default 5 s on a busy machine. Test names leave
  # the printed parameter out: for a struct GoogleTest prints its bytes,
  # pointers included, which change from run to run.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       ${directory} PROPERTIES ${properties})
endfunction()
