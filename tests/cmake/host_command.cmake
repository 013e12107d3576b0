# The command interpreter and the time entry's answer conversion built for the
# host: once under AddressSanitizer and UBSan with a table of lines, and, where
# clang with libFuzzer is installed, as a fuzz target run for a fixed number
# of inputs.
set(VXC5L_COMMAND_SOURCES
  ${CMAKE_SOURCE_DIR}/firmware/common/src/samples/command/command_main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host/command_harness.cpp)
set(VXC5L_COMMAND_DEPENDS
  ${CMAKE_SOURCE_DIR}/firmware/common/src/samples/sample_rtc/sample_rtc_command.cpp
  ${CMAKE_SOURCE_DIR}/firmware/common/inc/command.h
  ${CMAKE_CURRENT_SOURCE_DIR}/host/command_harness.h)
set(VXC5L_COMMAND_INCLUDES
  ${CMAKE_SOURCE_DIR}/firmware/src/inc
  ${CMAKE_SOURCE_DIR}/firmware/common/inc
  ${CMAKE_SOURCE_DIR}/firmware/common/src/samples/inc
  ${CMAKE_SOURCE_DIR}/firmware/common/src/drivers/rtc/inc
  ${CMAKE_CURRENT_SOURCE_DIR}/host)
set(VXC5L_COMMAND_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

add_executable(command_host_sanitize ${VXC5L_COMMAND_SOURCES}
  ${CMAKE_CURRENT_SOURCE_DIR}/host/command_sanitize.cpp)
target_include_directories(command_host_sanitize PRIVATE ${VXC5L_COMMAND_INCLUDES})
target_compile_options(command_host_sanitize PRIVATE ${VXC5L_HOST_WARNINGS} ${VXC5L_COMMAND_SANITIZE})
target_link_options(command_host_sanitize PRIVATE ${VXC5L_COMMAND_SANITIZE})
add_test(NAME host_command_sanitize COMMAND command_host_sanitize)

# One project has one C++ compiler, so the fuzz target is built by a command.
find_program(VXC5L_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(VXC5L_CLANGXX)
  set(_cmd_probe ${CMAKE_CURRENT_BINARY_DIR}/command_fuzz_probe.cpp)
  file(WRITE ${_cmd_probe}
    "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(
    COMMAND ${VXC5L_CLANGXX} -fsanitize=fuzzer ${_cmd_probe} -o ${CMAKE_CURRENT_BINARY_DIR}/command_fuzz_probe
    RESULT_VARIABLE _cmd_probe_result OUTPUT_QUIET ERROR_QUIET)
  if(_cmd_probe_result EQUAL 0)
    set(_cmd_fuzz_exe ${CMAKE_CURRENT_BINARY_DIR}/command_fuzzer)
    set(_cmd_fuzz_includes)
    foreach(dir ${VXC5L_COMMAND_INCLUDES})
      list(APPEND _cmd_fuzz_includes -I${dir})
    endforeach()
    add_custom_command(
      OUTPUT ${_cmd_fuzz_exe}
      COMMAND ${VXC5L_CLANGXX} -std=c++20 -g -O1 -Wall -Wextra -Werror
              -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all ${_cmd_fuzz_includes}
              ${VXC5L_COMMAND_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/host/command_fuzz.cpp
              -o ${_cmd_fuzz_exe}
      DEPENDS ${VXC5L_COMMAND_SOURCES} ${VXC5L_COMMAND_DEPENDS}
              ${CMAKE_CURRENT_SOURCE_DIR}/host/command_fuzz.cpp
      COMMENT "Building the command interpreter fuzz target"
      VERBATIM)
    add_custom_target(command_fuzz_target ALL DEPENDS ${_cmd_fuzz_exe})
    add_test(NAME host_command_fuzz COMMAND ${_cmd_fuzz_exe} -runs=20000 -seed=1 -max_len=700)
  else()
    message(STATUS "clang++ has no libFuzzer: the command interpreter fuzz target is not built")
  endif()
else()
  message(STATUS "no clang++: the command interpreter fuzz target is not built")
endif()
