# tools/coverage.sh's converter on the real image: one executed block, the
# whole of Sample_Help, must show as executed lines of its source file and
# nothing as executed elsewhere.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME coverage_view.lines_of_one_function
    COMMAND ${CMAKE_COMMAND} -DPYTHON=${Python3_EXECUTABLE}
            -DSCRIPT=${CMAKE_SOURCE_DIR}/tools/coverage/firmware_lcov.py
            -DELF=${VXC5L_FIRMWARE_ELF} -DROOT=${CMAKE_SOURCE_DIR}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/coverage_view
            -P ${CMAKE_CURRENT_LIST_DIR}/coverage_view/check_lines.cmake)
endif()
