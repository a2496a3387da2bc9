# The machine suite reads back the PNG screenshots it writes (zlib), as the screenshot writer
# in the core does.
find_package(ZLIB REQUIRED)
target_link_libraries(test_${suite} PRIVATE tarvel_core ZLIB::ZLIB)
