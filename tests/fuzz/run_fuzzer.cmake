# Runs a fuzz target for CTest: a fresh working corpus in the build tree, the
# seed corpus read only, and a verdict.
#
#   cmake -DFUZZER=<exe> -DWORK=<dir> [-DSEEDS=<dir or file>] [-DEXPECT=<text>]
#         [-DPLANT=<fault>] -DARGS=<libFuzzer options, ;-separated> -P run_fuzzer.cmake
#
# Without EXPECT the run must end without a finding. With EXPECT it must end
# with a finding whose report contains that text (a planted fault).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
set(corpora ${WORK}/corpus)
set(seed_inputs)
if(SEEDS AND IS_DIRECTORY ${SEEDS})
  list(APPEND corpora ${SEEDS})
elseif(SEEDS)
  set(seed_inputs -seed_inputs=${SEEDS})
endif()
if(PLANT)
  set(ENV{VXC5L_FUZZ_PLANT} ${PLANT})
endif()
execute_process(
  COMMAND ${FUZZER} ${ARGS} ${seed_inputs} -artifact_prefix=${WORK}/ ${corpora}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(EXPECT)
  string(FIND "${out}" "${EXPECT}" at)
  if(result EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "the planted fault was not found (exit ${result}):\n${out}")
  endif()
  message(STATUS "found as expected: ${EXPECT}")
elseif(NOT result EQUAL 0)
  message(FATAL_ERROR "finding (exit ${result}); the input is in ${WORK}:\n${out}")
endif()
