# The processor conformance run over the 68000 test vectors: fails on any failure that no
# deviation rule of the runner accounts for; skips when the vectors are missing (fails under CI).
if(TARGET tarvel-cputest)
  add_test(NAME cputest_68000 COMMAND tarvel-cputest ${TARVEL_SHARED_DIR}/cputests/68000)
endif()
