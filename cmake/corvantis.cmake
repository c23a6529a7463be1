# Shared build settings for our own targets.

add_library(corvantis_options INTERFACE)
target_compile_options(corvantis_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Werror>)
target_include_directories(corvantis_options INTERFACE ${PROJECT_SOURCE_DIR})

if(CORVANTIS_SANITIZE)
  add_compile_options(-fsanitize=${CORVANTIS_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${CORVANTIS_SANITIZE})
endif()

if(CMAKE_CROSSCOMPILING AND WIN32)
  # One self-contained .exe per program: no mingw run-time DLLs to find under Wine.
  add_link_options(-static -static-libgcc -static-libstdc++)
  if(CORVANTIS_WITH_QT)
    # Qt's own DLLs import the run-time DLLs and zlib's: the bundle carries them, and a test program finds
    # them and Qt's DLLs through Wine's search path (scripts/wine-run.sh makes it from CORVANTIS_WINE_DLLS).
    set(CORVANTIS_MINGW_RUNTIME_DLLS)
    set(_dll_folders ${CORVANTIS_QT_DIR}/bin)
    foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll zlib1.dll)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll} OUTPUT_VARIABLE _path
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
        message(FATAL_ERROR "The mingw run-time DLL ${_dll} is missing")
      endif()
      file(REAL_PATH ${_path} _path)
      list(APPEND CORVANTIS_MINGW_RUNTIME_DLLS ${_path})
      get_filename_component(_folder ${_path} DIRECTORY)
      list(APPEND _dll_folders ${_folder})
    endforeach()
    list(REMOVE_DUPLICATES _dll_folders)
    string(JOIN ":" CORVANTIS_WINE_DLLS ${_dll_folders})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env CORVANTIS_WINE_DLLS=${CORVANTIS_WINE_DLLS}
        ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh)
  endif()
endif()

# The environment of a test that draws on Qt's offscreen platform. On Windows that platform reads fonts
# from one folder only (no system font list): under Wine it gets the folder of the CJK face the Linux
# tests draw with, so both builds lay text out with the same metrics.
set(CORVANTIS_OFFSCREEN_ENV QT_QPA_PLATFORM=offscreen)
if(CMAKE_CROSSCOMPILING AND WIN32 AND CORVANTIS_WITH_QT)
  execute_process(COMMAND fc-match -f "%{file}" "Noto Sans CJK SC" OUTPUT_VARIABLE _cjk_font RESULT_VARIABLE _fc)
  if(NOT _fc EQUAL 0 OR NOT _cjk_font MATCHES "NotoSansCJK")
    message(FATAL_ERROR "The Noto Sans CJK SC font is missing (fonts-noto-cjk)")
  endif()
  get_filename_component(_cjk_folder ${_cjk_font} DIRECTORY)
  list(APPEND CORVANTIS_OFFSCREEN_ENV QT_QPA_FONTDIR=Z:${_cjk_folder})
endif()

# The time-out of a test that starts its program many times: each start under Wine takes seconds, and the
# sanitizer build on a loaded machine took 203 s of the 300 it once had.
set(CORVANTIS_SLOW_TEST_TIMEOUT 600)
if(CMAKE_CROSSCOMPILING)
  set(CORVANTIS_SLOW_TEST_TIMEOUT 900)
endif()

# Precompiled headers: the system, Qt and test-framework headers that every unit of a Qt library, of the
# store and of a widget test would parse again. The plain tests take none: through a shared header g++ 12
# reports bounds warnings inside std::string's inlined code that it leaves out without one. ccache keeps
# its hits with them when its sloppiness allows (scripts/test.sh sets it); project headers are named
# through the include path, so a clone in another folder gives the same header. clang (the fuzz build)
# takes none.
set(_pch_default OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_pch_default ON)
endif()
option(CORVANTIS_PCH "Precompiled headers for the Qt libraries, the store and the widget tests" ${_pch_default})
set(CORVANTIS_PCH_STD <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional> <string>
    <string_view> <utility> <variant> <vector>)
set(CORVANTIS_PCH_ASYNC <platform/async/task.hpp> <platform/async/event_loop.hpp> <platform/async/broadcast.hpp>)
set(CORVANTIS_PCH_QT_GUI <QColor> <QEvent> <QImage> <QPainter> <QPainterPath> <QString>)
set(CORVANTIS_PCH_QT_WIDGETS ${CORVANTIS_PCH_QT_GUI} <QFontMetricsF> <QHBoxLayout> <QLabel> <QMouseEvent>
    <QScrollArea> <QVBoxLayout> <QWidget>)

# corvantis_precompile(target HEADERS ...): the target's own precompiled header, when they are on.
function(corvantis_precompile target)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  if(CORVANTIS_PCH)
    target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
  endif()
endfunction()

# corvantis_catalogue_beside(target): on Windows, Qt's Chinese catalogue in translations/ beside the
# program, as in the bundle: Qt for Windows has no catalogue of its own.
function(corvantis_catalogue_beside target)
  if(WIN32)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>/translations
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CORVANTIS_QT_CATALOGUE} $<TARGET_FILE_DIR:${target}>/translations)
  endif()
endfunction()

# Programs that never ship (tests, tools, benchmarks) carry line tables only (-g1): enough for a failure's
# or a sanitizer's stack with files and lines, where full debug info of their template-heavy code took a
# third of their compile time. The libraries keep the build type's full debug info.
add_library(corvantis_test_options INTERFACE)
target_link_libraries(corvantis_test_options INTERFACE corvantis_options)
target_compile_options(corvantis_test_options INTERFACE
                       $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Debug,RelWithDebInfo>>:-g1>)

# Units of several sources ("unity" units): the sources of one test program (or of the store) parse the
# same large headers and emit the same template and inline code, each unit again; in one unit that is
# done once (the store's tests took a third of the time). CMake's own UNITY_BUILD names the sources by
# absolute path, so no two clones' units would be alike and the compiler cache would miss on every fresh
# clone; these name them from the project folder (on the include path). In one unit a class of one source holding a type of
# another's unnamed namespace looks to g++ like a header's, hence no -Wsubobject-linkage there.
option(CORVANTIS_UNITY "Compile the sources of a test program, and of the store, as few units" ON)
set(CORVANTIS_UNITY_SOURCES 6 CACHE STRING "The most sources in one unit")
function(corvantis_unity_sources out target)
  set(sources ${ARGN})
  list(LENGTH sources count)
  if(NOT CORVANTIS_UNITY OR count LESS 2)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  # Even batches: 11 sources in units of 6 and 5, not 6 and 1.
  math(EXPR units "(${count} + ${CORVANTIS_UNITY_SOURCES} - 1) / ${CORVANTIS_UNITY_SOURCES}")
  set(result)
  foreach(unit RANGE 1 ${units})
    set(content "// Generated by corvantis_unity_sources: ${target}, unit ${unit} of ${units}.\n")
    math(EXPR first "(${unit} - 1) * ${count} / ${units}")
    math(EXPR last "${unit} * ${count} / ${units} - 1")
    foreach(index RANGE ${first} ${last})
      list(GET sources ${index} source)
      get_filename_component(source ${source} ABSOLUTE)
      file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${source})
      string(APPEND content "#include \"${source}\"\n")
    endforeach()
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_unit_${unit}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
    list(APPEND result ${file})
  endforeach()
  set_source_files_properties(${sources} PROPERTIES HEADER_FILE_ONLY ON)
  set_source_files_properties(${result} PROPERTIES COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  set(${out} ${result} ${sources} PARENT_SCOPE)
endfunction()

# corvantis_library(name [UNITS] SOURCES ... [DEPS ...]): UNITS compiles the sources as a few units, for a
# library whose sources keep no same-named helpers of their own (the store's parse the same headers).
function(corvantis_library name)
  cmake_parse_arguments(ARG "UNITS" "" "SOURCES;DEPS" ${ARGN})
  set(sources ${ARG_SOURCES})
  if(ARG_UNITS)
    corvantis_unity_sources(sources ${name} ${ARG_SOURCES})
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC corvantis_options ${ARG_DEPS})
endfunction()

# corvantis_reuse_test_pch(target donor): a test program takes the precompiled header of a donor
# (tests/support) built with the same options, so it is compiled once for all of them.
function(corvantis_reuse_test_pch target donor)
  if(CORVANTIS_PCH AND TARGET ${donor})
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()

# corvantis_test(name SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT seconds])
# One test executable, run by CTest as one test (under Wine in the mingw build).
function(corvantis_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(CORVANTIS_ONLY_THREADED_TESTS AND NOT "threaded" IN_LIST ARG_LABELS)
    return()
  endif()
  corvantis_unity_sources(sources ${name} ${ARG_SOURCES})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE corvantis_test_options ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # A temporary folder of its own (the test's TempDir()): the same test of another build tree may run at
  # the same time and would share its files in /tmp. Wine programs keep their own.
  if(NOT CMAKE_CROSSCOMPILING)
    set(_temp ${CMAKE_BINARY_DIR}/test-tmp/${name})
    file(MAKE_DIRECTORY ${_temp})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "TEST_TMPDIR=${_temp}")
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  # Tests against a simulator on a pseudo-terminal answer within real reply deadlines: run them alone.
  if("pty" IN_LIST ARG_LABELS)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# corvantis_waits_on_real_time(test ...): tests of this folder that wait on real time (threads,
# subprocesses, Xvfb windows, Wine) get the label `wallclock`, so that the load sweep finds them
# (scripts/load-test.sh --label 'pty|wallclock'). Names that this build does not define are skipped.
function(corvantis_waits_on_real_time)
  foreach(_test IN LISTS ARGN)
    if(TEST ${_test})
      set_property(TEST ${_test} APPEND PROPERTY LABELS wallclock)
    endif()
  endforeach()
endfunction()

# corvantis_qt_test(name [WIDGETS] SOURCES ... [DEPS ...]): a test that paints, on the offscreen platform,
# with a QGuiApplication main (a QApplication one with WIDGETS).
function(corvantis_qt_test name)
  cmake_parse_arguments(ARG "WIDGETS" "" "SOURCES;DEPS" ${ARGN})
  if(CORVANTIS_ONLY_THREADED_TESTS OR NOT CORVANTIS_WITH_QT)
    return()
  endif()
  corvantis_unity_sources(sources ${name} ${ARG_SOURCES})
  add_executable(${name} ${sources})
  if(ARG_WIDGETS)
    target_link_libraries(${name} PRIVATE corvantis_qt_widgets_test_main Qt6::Widgets)
  else()
    target_link_libraries(${name} PRIVATE corvantis_qt_test_main)
  endif()
  target_link_libraries(${name} PRIVATE corvantis_test_options ${ARG_DEPS} GTest::gmock GTest::gtest)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${CORVANTIS_OFFSCREEN_ENV}")
endfunction()

# nlohmann-json is header-only. The cross build takes the same headers from the host's include folder, but
# through a folder of their own: the host's /usr/include on the search path would shadow the mingw C library.
if(CMAKE_CROSSCOMPILING)
  find_path(CORVANTIS_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
            REQUIRED)
  set(_json_include ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${_json_include})
  if(NOT EXISTS ${_json_include}/nlohmann)
    file(CREATE_LINK ${CORVANTIS_NLOHMANN_JSON_DIR}/nlohmann ${_json_include}/nlohmann SYMBOLIC)
  endif()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_json_include})
else()
  find_package(nlohmann_json 3 REQUIRED GLOBAL)
endif()

# corvantis_python_check(name SCRIPT file PROGRAM exe SOURCES ... DEPS ... [ENVIRONMENT ...])
# A program of ours whose output a Python script checks against its own reference. The script gets the
# program's command line as its arguments (behind the cross build's emulator).
function(corvantis_python_check name)
  cmake_parse_arguments(ARG "" "SCRIPT;PROGRAM" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  if(CORVANTIS_ONLY_THREADED_TESTS)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_executable(${ARG_PROGRAM} ${ARG_SOURCES})
  target_link_libraries(${ARG_PROGRAM} PRIVATE corvantis_test_options ${ARG_DEPS})
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SCRIPT}
                                ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${ARG_PROGRAM}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS wallclock)
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

# Qt's test library without the folder names it defines for each folder (QFINDTESTDATA, which we do not
# use): with them no two folders' tests could share one precompiled header.
if(CORVANTIS_WITH_QT)
  add_library(corvantis_qt_testlib INTERFACE)
  target_link_libraries(corvantis_qt_testlib INTERFACE $<LINK_ONLY:Qt6::Test> Qt6::Widgets)
  target_include_directories(corvantis_qt_testlib SYSTEM INTERFACE
                             $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(corvantis_qt_testlib INTERFACE QT_TESTLIB_LIB)
endif()

# corvantis_widget_test(name SOURCES ... [DEPS ...]): a test of controls and screens, with a QApplication
# on the offscreen platform and the application's fonts loaded.
function(corvantis_widget_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(CORVANTIS_ONLY_THREADED_TESTS OR NOT CORVANTIS_WITH_QT)
    return()
  endif()
  corvantis_unity_sources(sources ${name} ${ARG_SOURCES})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE corvantis_widget_test_main corvantis_test_options ${ARG_DEPS} corvantis_theme
                        corvantis_qt_testlib GTest::gmock GTest::gtest)
  corvantis_reuse_test_pch(${name} corvantis_widget_test_pch)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${CORVANTIS_OFFSCREEN_ENV}")
endfunction()
