# tools/coverage.sh's converter on the real image: one executed block, the
# whole of Sample_Help, must show as executed lines of its source file and
# nothing as executed elsewhere.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  # The interpreter itself, not a version manager's shim in front of it (which
  # costs more to start than the script takes to run).
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
                  OUTPUT_VARIABLE vxc5l_python OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE vxc5l_python_found)
  if(NOT vxc5l_python_found EQUAL 0 OR NOT EXISTS "${vxc5l_python}")
    set(vxc5l_python ${Python3_EXECUTABLE})
  endif()
  add_test(NAME coverage_view.lines_of_one_function
    COMMAND ${CMAKE_COMMAND} -DPYTHON=${vxc5l_python}
            -DSCRIPT=${CMAKE_SOURCE_DIR}/tools/coverage/firmware_lcov.py
            -DELF=${VXC5L_FIRMWARE_ELF} -DROOT=${CMAKE_SOURCE_DIR}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/coverage_view
            -P ${CMAKE_CURRENT_LIST_DIR}/coverage_view/check_lines.cmake)
endif()
