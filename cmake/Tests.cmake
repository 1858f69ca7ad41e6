# Every case of a GoogleTest program is a ctest test of its own, so that ctest
# lists, selects and reruns single cases (ctest -N, -R, --rerun-failed). The
# cases are listed just before the tests run (PRE_TEST) by the program itself
# (--gtest_list_tests), under CMAKE_CROSSCOMPILING_EMULATOR in the Windows
# build: listing them at build time would need Wine and its prefix there too.
#
# Where a process's start costs more than most cases, its cases run in one
# process instead, one ctest test named after the program (--gtest_filter
# picks cases): under an emulator (Wine: about a second a start, more on a
# busy machine) and under a sanitizer (half a second of CPU: the loader's
# relocations, the sanitizer's own set-up).
include(GoogleTest)

# tessilo_add_gtest(TARGET [SERIAL] [EACH_CASE_ALONE] [LOCK RESOURCE]
#                   [WORKING_DIRECTORY DIR] [THREADS FILTER])
#   Every test is labelled with the program's name (ctest -L TARGET).
#   LOCK: a resource that only one test at a time may hold (RESOURCE_LOCK),
#   such as the keyboard focus of a shared display, which a second case
#   beside it would take away.
#   SERIAL: each test runs alone (RUN_SERIAL).
#   EACH_CASE_ALONE: every case in a process of its own under an emulator
#   too, for cases that each take what a process holds once (its console,
#   the desktop's focus, its console control handler).
#   THREADS: the --gtest_filter of the cases that start a second thread;
#   under a sanitizer they are the test TARGET.threads (label threads) too.
function(tessilo_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SERIAL;EACH_CASE_ALONE" "LOCK;WORKING_DIRECTORY;THREADS" "")
  if((TESSILO_SANITIZE OR CMAKE_CROSSCOMPILING_EMULATOR) AND NOT arg_EACH_CASE_ALONE)
    # add_test runs a target through the emulator.
    tessilo_add_gtest_program(${target} ${target} "*" ${target})
    if(TESSILO_SANITIZE AND arg_THREADS)
      tessilo_add_gtest_program(${target}.threads ${target} "${arg_THREADS}" threads)
    endif()
    return()
  endif()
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

# tessilo_add_gtest_program(NAME TARGET FILTER LABEL): one test NAME that
# runs the cases of TARGET that FILTER selects in one process, printing only
# the failures, with the LOCK, SERIAL and WORKING_DIRECTORY of the caller's
# arguments.
function(tessilo_add_gtest_program name target filter label)
  add_test(NAME ${name} COMMAND ${target} --gtest_filter=${filter} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS ${label})
  if(arg_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${arg_LOCK})
  endif()
  if(arg_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(arg_WORKING_DIRECTORY)
    set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  endif()
endfunction()

# tessilo_add_harness_group(NAME LABEL label SCRIPT suite.py TIMEOUT seconds
#                           [ARGS arg...] CASES case...)
#   One ctest test NAME (such as e2e.keys) that runs the listed test cases of
#   a Python suite on tests/support/harness.py, given the paths of tessilo,
#   midi_send and key_window, then the ARGS. It runs under
#   scripts/with-test-servers: each group has a JACK server and Xvfb of its
#   own, so that groups run side by side and beside other test runs.
function(tessilo_add_harness_group name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL;SCRIPT;TIMEOUT" "ARGS;CASES")
  add_test(NAME ${name}
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-test-servers --
                   ${Python3_EXECUTABLE} ${arg_SCRIPT} --tessilo $<TARGET_FILE:tessilo>
                   --midi-send $<TARGET_FILE:midi_send>
                   --key-window $<TARGET_FILE:key_window>
                   ${arg_ARGS} ${arg_CASES})
  set_tests_properties(${name} PROPERTIES LABELS ${arg_LABEL} TIMEOUT ${arg_TIMEOUT})
endfunction()
