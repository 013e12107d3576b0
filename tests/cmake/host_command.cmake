# The command interpreter and the time entry's answer conversion built for the
# host (the sanitizer run takes a table of lines).
include(${CMAKE_CURRENT_LIST_DIR}/helpers/host_module.cmake)
vxc5l_host_module(command WHAT "command interpreter"
  SOURCES
    ${CMAKE_SOURCE_DIR}/firmware/common/src/samples/command/command_main.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/host/command_harness.cpp
  INCLUDES
    ${CMAKE_SOURCE_DIR}/firmware/src/inc
    ${CMAKE_SOURCE_DIR}/firmware/common/inc
    ${CMAKE_SOURCE_DIR}/firmware/common/src/samples/inc
    ${CMAKE_SOURCE_DIR}/firmware/common/src/drivers/rtc/inc
    ${CMAKE_CURRENT_SOURCE_DIR}/host
  DEPENDS
    ${CMAKE_SOURCE_DIR}/firmware/common/src/samples/sample_rtc/sample_rtc_command.cpp
    ${CMAKE_SOURCE_DIR}/firmware/common/inc/command.h
    ${CMAKE_CURRENT_SOURCE_DIR}/host/command_harness.h
  SANITIZE_MAIN ${CMAKE_CURRENT_SOURCE_DIR}/host/command_sanitize.cpp
  FUZZ_MAIN ${CMAKE_CURRENT_SOURCE_DIR}/host/command_fuzz.cpp
  FUZZ_ARGS -runs=20000 -seed=1 -max_len=700 -print_funcs=0)
