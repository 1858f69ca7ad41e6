# Warnings and sanitizers live on interface targets, so every target of the
# project opts in by linking them and nothing leaks into the dependencies.

add_library(tessilo_warnings INTERFACE)
if(MSVC)
  # /utf-8: the sources, and the text literals in them, are UTF-8.
  target_compile_options(tessilo_warnings INTERFACE /W4 /utf-8 $<$<BOOL:${TESSILO_WERROR}>:/WX>)
else()
  # GCC 12 reports -Wrestrict falsely inside libstdc++'s inlined std::string
  # code at -O3, and with _FORTIFY_SOURCE ("-" + s.substr(i), GCC bug
  # 105329): in the Release trees (the package, the benchmarks) and in the
  # Windows cross build.
  target_compile_options(tessilo_warnings INTERFACE -Wall -Wextra -Wpedantic
                         $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
                         $<$<BOOL:${TESSILO_WERROR}>:-Werror>)
endif()

add_library(tessilo_sanitizers INTERFACE)
if(TESSILO_SANITIZE STREQUAL "address")
  set(_tessilo_san_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
                         -fno-omit-frame-pointer)
elseif(TESSILO_SANITIZE STREQUAL "thread")
  set(_tessilo_san_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT TESSILO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TESSILO_SANITIZE must be '', 'address' or 'thread', not '${TESSILO_SANITIZE}'")
endif()
if(_tessilo_san_flags)
  target_compile_options(tessilo_sanitizers INTERFACE ${_tessilo_san_flags})
  target_link_options(tessilo_sanitizers INTERFACE ${_tessilo_san_flags})
endif()

add_library(tessilo_options INTERFACE)
target_link_libraries(tessilo_options INTERFACE tessilo_warnings tessilo_sanitizers)
