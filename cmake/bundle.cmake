# The bundle folder, ${CMAKE_BINARY_DIR}/bundle: what the host program runs from and the launcher packs.
#   Corvantis[.exe]            the host program
#   the engine library         beside it (on Windows the test engine: Qt for Windows is not built here)
#   the drop plug-in library   beside it (Windows)
#   data/app.so                the application library (Linux)
#   data/quenlow_assets/assets the application's images and fonts
# The programs and libraries are built straight into it; corvantis_bundle adds the assets and depends
# on them all. CORVANTIS_BUNDLE_DIR is set at the top of the project.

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

add_custom_target(corvantis_bundle ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/app/assets
          ${CORVANTIS_BUNDLE_DIR}/data/quenlow_assets/assets
  COMMENT "Filling the bundle folder ${CORVANTIS_BUNDLE_DIR}"
  VERBATIM)
if(_bundle_parts)
  add_dependencies(corvantis_bundle ${_bundle_parts})
endif()
