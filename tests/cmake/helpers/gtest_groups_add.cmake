# Writes the CTest cases of one gtest binary (see gtest_groups.cmake):
#   cmake -DEXE=<binary> -DNAME=<target> -DOUT=<file> -DWORKING_DIRECTORY=<dir>
#         -DALONE=<suites, ;-separated> -DTIMEOUT=<seconds> [-DSUITES_PER_CASE=<n>]
#         -P gtest_groups_add.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(
  COMMAND ${EXE} --gtest_list_tests
  WORKING_DIRECTORY ${WORKING_DIRECTORY}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE err
  TIMEOUT 60)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}${err}")
endif()

# A case is skipped only when every case of its process was skipped and none
# failed: gtest's summary then ends with the list of skipped cases.
set(skipped_all "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")

set(text "# Written by gtest_groups_add.cmake from ${NAME} --gtest_list_tests.\n")
string(APPEND text "set(skipped_all [==[${skipped_all}]==])\n")

function(add_case name filter cost)
  string(APPEND text
    "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES"
    " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] TIMEOUT ${TIMEOUT}"
    " SKIP_REGULAR_EXPRESSION \"\${skipped_all}\"")
  if(cost)
    string(APPEND text " COST ${cost}")
  endif()
  string(APPEND text ")\n")
  set(text "${text}" PARENT_SCOPE)
endfunction()

if(NOT SUITES_PER_CASE)
  set(SUITES_PER_CASE 1)
endif()
# Suites that share a case, in the binary's order; the case's name is their
# filter ("A.*:B.*"), so that ctest -R with a suite's name still selects it.
set(bundle "")
set(bundled 0)
macro(flush_bundle)
  if(bundled GREATER 0)
    add_case("${bundle}" "${bundle}" "")
  endif()
  set(bundle "")
  set(bundled 0)
endmacro()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(count 0)
foreach(line IN LISTS lines)
  # "Suite." or "Prefix/Suite.  # TypeParam = ..."; then "  Case" or "  Case/0  # GetParam() = ...".
  if(line MATCHES "^([^ #]+)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    if(NOT suite IN_LIST ALONE)
      if(bundled GREATER 0)
        string(APPEND bundle ":")
      endif()
      string(APPEND bundle "${suite}.*")
      math(EXPR bundled "${bundled} + 1")
      if(bundled GREATER_EQUAL SUITES_PER_CASE)
        flush_bundle()
      endif()
    endif()
  elseif(suite AND line MATCHES "^  ([^ #]+)")
    set(case ${CMAKE_MATCH_1})
    math(EXPR count "${count} + 1")
    if(suite IN_LIST ALONE AND NOT case MATCHES "^DISABLED_")
      # They mostly wait: started early, right after the longest computing
      # cases, they overlap the rest.
      add_case("${suite}.${case}" "${suite}.${case}" 10)
    endif()
  endif()
endforeach()
flush_bundle()
if(count EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no tests:\n${listing}")
endif()
file(WRITE ${OUT} "${text}")
