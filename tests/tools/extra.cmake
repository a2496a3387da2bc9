# The bus-table check reads the gzipped JSON processor test vectors.
find_package(ZLIB REQUIRED)
find_package(nlohmann_json REQUIRED)
target_link_libraries(test_${suite} PRIVATE ZLIB::ZLIB nlohmann_json::nlohmann_json)
