# Builds the firmware from a copy of its sources and compares the images:
#   cmake -DSOURCE=<repository> -DWORK=<scratch folder> -DGENERATOR=<generator>
#         -DBUILD_TYPE=<type> -DTESTED=<folder of the suite's image> -P check.cmake
#
# The suite's own image is one build already: from the repository's folder,
# into the build folder, at the time the suite was built. One copy built in
# another folder at another clock setting and time zone is compared with it.
# Where that image cannot stand in (another build type, or not built), two
# copies are built side by side and compared with each other.
set(image vxc5l-rtc-demo)
set(outputs elf bin srec)

file(REMOVE_RECURSE ${WORK})

# Folder names of another length than the ones they are compared with, so that
# no path can hide in padding; the clock and the time zone differ too.
set(copies "bb/another-source-folder|the-other-build|1000000000|Pacific/Kiritimati")
set(against_tested FALSE)
if(BUILD_TYPE STREQUAL "Release" AND EXISTS ${TESTED}/${image}.elf)
  set(against_tested TRUE)
else()
  list(PREPEND copies "a/src|b|2000000000|UTC")
endif()
set(index 0)
set(commands)
foreach(copy ${copies})
  string(REPLACE "|" ";" fields "${copy}")
  list(GET fields 0 folder)
  list(GET fields 1 build)
  list(GET fields 2 epoch)
  list(GET fields 3 zone)
  set(root ${WORK}/${folder})
  set(build ${WORK}/${build})
  if(against_tested)
    string(LENGTH "${SOURCE}" tested_length)
    string(LENGTH "${root}" length)
    if(length EQUAL tested_length)
      string(APPEND root "-")
    endif()
    string(LENGTH "${TESTED}" tested_length)
    string(LENGTH "${build}" length)
    if(length EQUAL tested_length)
      string(APPEND build "-")
    endif()
  endif()
  file(MAKE_DIRECTORY ${root})
  file(COPY ${SOURCE}/firmware ${SOURCE}/cmake DESTINATION ${root})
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

if(against_tested)
  set(first ${TESTED})
  set(others ${builds})
else()
  list(GET builds 0 first)
  list(GET builds 1 others)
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
message(STATUS "the same ${image}.{elf,bin,srec} from ${first} and ${others}")
