# The processor vectors suite reads the gzipped JSON test vectors through the conformance
# runner's library and judges them with its runner.
target_link_libraries(test_${suite} PRIVATE tarvel_cputest_lib)
