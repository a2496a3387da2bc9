# The machine suite reads back the PNG screenshots it writes (zlib), as the screenshot writer
# in the core does.
find_package(ZLIB REQUIRED)
target_link_libraries(test_${suite} PRIVATE tarvel_core ZLIB::ZLIB)
# The debug support's tests load the built debugger library.
target_compile_definitions(test_${suite} PRIVATE FENNIK_LIBRARY_PATH="$<TARGET_FILE:fennik>")
add_dependencies(test_${suite} fennik)
# The hardware extension loader's tests load probe extensions built in several forms from one
# source, and the example extension.
set(_probe_forms a overlap no_claim allocate_fails no_readreg)
foreach(_form IN LISTS _probe_forms)
  add_library(probe_extension_${_form} MODULE ${suite_dir}/programs/probe_extension.c)
  target_link_libraries(probe_extension_${_form} PRIVATE tarvel_extension_interface)
  set_target_properties(probe_extension_${_form} PROPERTIES PREFIX "" OUTPUT_NAME probe_${_form}
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/probe_extensions
                        C_VISIBILITY_PRESET hidden)
  add_dependencies(test_${suite} probe_extension_${_form})
endforeach()
target_compile_definitions(probe_extension_overlap PRIVATE PROBE_START=0x18098)
target_compile_definitions(probe_extension_no_claim PRIVATE PROBE_NO_CLAIM)
target_compile_definitions(probe_extension_allocate_fails PRIVATE PROBE_ALLOCATE_FAILS)
target_compile_definitions(probe_extension_no_readreg PRIVATE PROBE_NO_READREG)
target_compile_definitions(test_${suite} PRIVATE
  PROBE_EXTENSION_DIR="${CMAKE_CURRENT_BINARY_DIR}/probe_extensions"
  EXAMPLE_EXTENSION_PATH="$<TARGET_FILE:example_extension>")
add_dependencies(test_${suite} example_extension)
