# CTest cases for a gtest binary, one per test suite: the cases of a suite run
# in one process, so that they share what the process builds once (the booted
# image's snapshot, a QEMU run) instead of each starting a process that boots
# the board again. A failure names its case in the suite's output.
#
#   vxc5l_gtest_groups(<target> [ALONE <suite>...] [TIMEOUT <seconds>]
#                      [SUITES_PER_CASE <n>])
#
# With SUITES_PER_CASE, up to n suites that follow each other in the binary
# share one case (and one boot), named by their filter: "A.*:B.*".
#
# The suites given as ALONE keep one CTest case per gtest case (<Suite>.<Case>):
# theirs wait on a realtime board, a debugger or a socket, and gain nothing
# from one process, while running side by side shortens the suite. A grouped
# suite's CTest case is named <Suite>.*, as its filter.
#
# The list is made after each link, as gtest_discover_tests does, into
# <target>_groups.cmake beside the binary.
set(VXC5L_GTEST_GROUPS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gtest_groups_add.cmake)

function(vxc5l_gtest_groups target)
  cmake_parse_arguments(G "" "TIMEOUT;SUITES_PER_CASE" "ALONE" ${ARGN})
  if(NOT G_TIMEOUT)
    set(G_TIMEOUT 120)
  endif()
  if(NOT G_SUITES_PER_CASE)
    set(G_SUITES_PER_CASE 1)
  endif()
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_groups.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_groups_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
            -DEXE=$<TARGET_FILE:${target}>
            -DNAME=${target}
            -DOUT=${list_file}
            -DWORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
            "-DALONE=${G_ALONE}"
            -DTIMEOUT=${G_TIMEOUT}
            -DSUITES_PER_CASE=${G_SUITES_PER_CASE}
            -P ${VXC5L_GTEST_GROUPS_SCRIPT}
    BYPRODUCTS ${list_file}
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS [==[${list_file}]==])\n"
    "  include([==[${list_file}]==])\n"
    "else()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
