# Configures and builds one copy of the firmware, its output into a log:
#   cmake -DROOT=<copy of the sources> -DBUILD=<folder> -DEPOCH=<SOURCE_DATE_EPOCH>
#         -DZONE=<TZ> -DGENERATOR=<generator> -DBUILD_TYPE=<type> -DLOG=<file>
#         -P one_copy.cmake
# Prints nothing on stdout, so that two copies can be built side by side by
# one execute_process(); a failure is its exit status and the log.
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
set(ENV{TZ} ${ZONE})
file(WRITE ${LOG} "")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${ROOT}/firmware -B ${BUILD} -G ${GENERATOR}
          -DCMAKE_TOOLCHAIN_FILE=${ROOT}/cmake/arm-none-eabi.cmake
          -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(APPEND ${LOG} "${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure of ${ROOT} failed (${rc}), see ${LOG}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD} -j 2
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(APPEND ${LOG} "${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "build of ${ROOT} failed (${rc}), see ${LOG}")
endif()
