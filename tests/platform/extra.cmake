target_link_libraries(test_${suite} PRIVATE tarvel_platform)
