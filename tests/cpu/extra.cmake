# The processor conformance run over the 68000 test vectors: fails on any failure that no
# deviation rule of the runner accounts for; skips when the vectors are missing (fails under CI).
if(TARGET tarvel-cputest)
  add_test(NAME cputest_68000 COMMAND tarvel-cputest ${TARVEL_SHARED_DIR}/cputests/68000)
  set_tests_properties(cputest_68000 PROPERTIES SKIP_RETURN_CODE 77)
endif()

# The runner's library is tested with the processor (cputest_runner_test.cpp).
if(TARGET tarvel_cputest_lib)
  target_link_libraries(test_cpu PRIVATE tarvel_cputest_lib)
endif()
