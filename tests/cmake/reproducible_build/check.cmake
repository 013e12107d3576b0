# Builds the firmware from two copies of its sources and compares the images:
#   cmake -DSOURCE=<repository> -DWORK=<scratch folder> -DGENERATOR=<generator>
#         -DBUILD_TYPE=<type> -DTESTED=<folder of the suite's image> -P check.cmake
set(image vxc5l-rtc-demo)
set(outputs elf bin srec)

file(REMOVE_RECURSE ${WORK})

# Folder names of different lengths, so that no path can hide in padding;
# the clock and the time zone differ too.
set(copies "a/src|b|2000000000|UTC" "bb/another-source-folder|the-other-build|1000000000|Pacific/Kiritimati")
# Both copies are configured and built side by side.
set(index 0)
set(commands)
foreach(copy ${copies})
  string(REPLACE "|" ";" fields "${copy}")
  list(GET fields 0 folder)
  list(GET fields 1 build)
  list(GET fields 2 epoch)
  list(GET fields 3 zone)
  set(root ${WORK}/${folder})
  file(MAKE_DIRECTORY ${root})
  file(COPY ${SOURCE}/firmware ${SOURCE}/cmake DESTINATION ${root})
  set(build ${WORK}/${build})
  list(APPEND commands COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DBUILD=${build} -DEPOCH=${epoch}
       -DZONE=${zone} -DGENERATOR=${GENERATOR} -DBUILD_TYPE=${BUILD_TYPE}
       -DLOG=${WORK}/copy${index}.log -P ${CMAKE_CURRENT_LIST_DIR}/one_copy.cmake)
  list(APPEND builds ${build})
  math(EXPR index "${index} + 1")
endforeach()
execute_process(${commands} RESULTS_VARIABLE results ERROR_VARIABLE err)
set(index 0)
foreach(rc ${results})
  if(NOT rc EQUAL 0)
    file(READ ${WORK}/copy${index}.log log)
    message(FATAL_ERROR "copy ${index} did not build (${rc}):\n${log}${err}")
  endif()
  math(EXPR index "${index} + 1")
endforeach()

list(GET builds 0 first)
list(GET builds 1 second)
set(others ${second})
# The suite's own image comes from the repository's folder and build folder.
if(BUILD_TYPE STREQUAL "Release" AND EXISTS ${TESTED}/${image}.elf)
  list(APPEND others ${TESTED})
endif()
foreach(other ${others})
  foreach(ext ${outputs})
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E compare_files ${first}/${image}.${ext} ${other}/${image}.${ext}
      RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      message(FATAL_ERROR "${image}.${ext} differs between ${first} and ${other}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${WORK})
message(STATUS "the same ${image}.{elf,bin,srec} from both copies")
