# The model tests run without the CPU engine: their binary must not need it.
add_test(NAME model_tests.no_cpu_engine
  COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:vxc5l_model_tests>
          -P ${CMAKE_CURRENT_LIST_DIR}/helpers/no_cpu_engine.cmake)
