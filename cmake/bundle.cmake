# The bundle folder, ${CMAKE_BINARY_DIR}/bundle: what the host program runs from and the launcher packs.
#   Corvantis[.exe]            the host program
#   the engine library         beside it
#   the drop plug-in library   beside it (Windows)
#   data/app.so                the application library
#   data/quenlow_assets/assets the application's images and fonts
#   Windows only: the Qt DLLs, platforms/ (qwindows for the window, qoffscreen for tests), the
#   mingw run-time and zlib DLLs that Qt's DLLs import (our own programs link them statically) and
#   translations/ with Qt's own Chinese texts (Linux uses the distribution's, from the same Qt release)
# The programs and libraries are built straight into it; corvantis_bundle adds the rest and depends on
# them all. CORVANTIS_BUNDLE_DIR is set at the top of the project.

set(_bundle_parts)
foreach(_target corvantis_host corvantis_engine corvantis_drop_plugin)
  if(TARGET ${_target})
    set_target_properties(${_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CORVANTIS_BUNDLE_DIR}
                                                LIBRARY_OUTPUT_DIRECTORY ${CORVANTIS_BUNDLE_DIR})
    list(APPEND _bundle_parts ${_target})
  endif()
endforeach()
if(TARGET corvantis_app_library)
  set_target_properties(corvantis_app_library PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CORVANTIS_BUNDLE_DIR}/data)
  list(APPEND _bundle_parts corvantis_app_library)
endif()

set(_windows_files)
if(WIN32 AND TARGET corvantis_engine)
  set(_platforms ${CORVANTIS_BUNDLE_DIR}/platforms)
  list(APPEND _windows_files
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui>
            $<TARGET_FILE:Qt6::Widgets> ${CORVANTIS_BUNDLE_DIR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_platforms}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>
            $<TARGET_FILE:Qt6::QOffscreenIntegrationPlugin> ${_platforms})
  list(APPEND _windows_files COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CORVANTIS_MINGW_RUNTIME_DLLS}
          ${CORVANTIS_BUNDLE_DIR})
  # Qt for Windows is built without translations: the catalogue goes beside the program, where the
  # application looks first.
  if(NOT EXISTS ${CORVANTIS_QT_CATALOGUE})
    message(FATAL_ERROR "${CORVANTIS_QT_CATALOGUE} is missing: install qt6-translations-l10n (scripts/setup.sh)")
  endif()
  list(APPEND _windows_files
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANTIS_BUNDLE_DIR}/translations
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CORVANTIS_QT_CATALOGUE} ${CORVANTIS_BUNDLE_DIR}/translations)
  # Every DLL that something in the bundle imports must be part of Windows or lie in the bundle.
  find_program(CORVANTIS_OBJDUMP NAMES x86_64-w64-mingw32-objdump objdump REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  list(APPEND _windows_files
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/bundle_imports.py ${CORVANTIS_OBJDUMP} ${CORVANTIS_BUNDLE_DIR})
endif()

add_custom_target(corvantis_bundle ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/app/assets
          ${CORVANTIS_BUNDLE_DIR}/data/quenlow_assets/assets
  ${_windows_files}
  COMMENT "Filling the bundle folder ${CORVANTIS_BUNDLE_DIR}"
  VERBATIM)
if(_bundle_parts)
  add_dependencies(corvantis_bundle ${_bundle_parts})
endif()
