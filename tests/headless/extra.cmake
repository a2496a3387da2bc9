# The option parser is tested directly; the runner itself is run as a program.
target_sources(test_headless PRIVATE ${CMAKE_SOURCE_DIR}/headless/headless_options.cpp)
target_include_directories(test_headless PRIVATE ${CMAKE_SOURCE_DIR}/headless)
add_dependencies(test_headless tarvel-headless)
