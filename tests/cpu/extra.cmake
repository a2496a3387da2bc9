# The conformance runner program on one vector file: its reading, judging and exit status
# (skips when the vectors are missing, fails under CI). The whole set of vectors is judged by
# test_tools (ProcessorVectors), which reads them once for that and the bus-table check.
if(TARGET tarvel-cputest)
  add_test(NAME cputest_program COMMAND tarvel-cputest ${TARVEL_SHARED_DIR}/cputests/68000/NOP.json.gz)
  set_tests_properties(cputest_program PROPERTIES SKIP_RETURN_CODE 77)
endif()

# The runner's library is tested with the processor (cputest_runner_test.cpp).
if(TARGET tarvel_cputest_lib)
  target_link_libraries(test_cpu PRIVATE tarvel_cputest_lib)
endif()
