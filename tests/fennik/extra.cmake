# The debugger library's tests link its static core (no emulator code is needed: a fake of the
# emulator's callbacks stands in), and load the built shared library to check its export.
target_link_libraries(test_${suite} PRIVATE fennik_core ${CMAKE_DL_LIBS})
target_compile_definitions(test_${suite} PRIVATE FENNIK_LIBRARY_PATH="$<TARGET_FILE:fennik>")
add_dependencies(test_${suite} fennik)
target_compile_definitions(test_${suite} PRIVATE TARVEL_DISASM_PATH="$<TARGET_FILE:tarvel-disasm>")
add_dependencies(test_${suite} tarvel-disasm)
