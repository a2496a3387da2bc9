# The machine suite reads back the PNG screenshots it writes (zlib), as the screenshot writer
# in the core does.
find_package(ZLIB REQUIRED)
target_link_libraries(test_${suite} PRIVATE tarvel_core ZLIB::ZLIB)
# The debug support's tests load the built debugger library.
target_compile_definitions(test_${suite} PRIVATE FENNIK_LIBRARY_PATH="$<TARGET_FILE:fennik>")
add_dependencies(test_${suite} fennik)
