# Shared build settings for our own targets.

add_library(corvantis_options INTERFACE)
target_compile_options(corvantis_options INTERFACE -Wall -Wextra -Werror)
target_include_directories(corvantis_options INTERFACE ${PROJECT_SOURCE_DIR})

if(CORVANTIS_SANITIZE)
  add_compile_options(-fsanitize=${CORVANTIS_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${CORVANTIS_SANITIZE})
endif()

if(CMAKE_CROSSCOMPILING AND WIN32)
  # One self-contained .exe per program: no mingw run-time DLLs to find under Wine.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# corvantis_library(name SOURCES ... [DEPS ...])
function(corvantis_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC corvantis_options ${ARG_DEPS})
endfunction()

# corvantis_test(name SOURCES ... [DEPS ...] [LABELS ...])
# One test executable, run by CTest as one test (under Wine in the mingw build).
function(corvantis_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(CORVANTIS_ONLY_THREADED_TESTS AND NOT "threaded" IN_LIST ARG_LABELS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE corvantis_options ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

option(CORVANTIS_LIBFUZZER "Also build each fuzz target as a libFuzzer program (needs clang)" OFF)

# corvantis_fuzz(name SOURCES ... [DEPS ...] CORPUS dir [RUNS n])
# A fuzz target defines LLVMFuzzerTestOneInput. CTest runs it through a bounded driver: every file of the
# corpus, then `RUNS` seeded random mutations of them (CORVANTIS_FUZZ_RUNS overrides the count). With
# CORVANTIS_LIBFUZZER the same target is also built as `name_libfuzzer` for open-ended runs.
function(corvantis_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS;RUNS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 2000)
  endif()
  if(CORVANTIS_ONLY_THREADED_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz_driver.cpp)
  target_link_libraries(${name} PRIVATE corvantis_options ${ARG_DEPS})
  add_test(NAME ${name} COMMAND ${name} ${ARG_CORPUS} ${ARG_RUNS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
  if(CORVANTIS_LIBFUZZER)
    add_executable(${name}_libfuzzer ${ARG_SOURCES})
    target_compile_options(${name}_libfuzzer PRIVATE -fsanitize=fuzzer)
    target_link_options(${name}_libfuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}_libfuzzer PRIVATE corvantis_options ${ARG_DEPS})
  endif()
endfunction()
