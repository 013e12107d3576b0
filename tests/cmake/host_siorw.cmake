# The console's line discipline built for the host against a scripted
# character channel: once under AddressSanitizer and UBSan, and, where clang
# with libFuzzer is installed, as a fuzz target run for a fixed number of
# inputs.
set(VXC5L_SIORW_SOURCES
  ${CMAKE_SOURCE_DIR}/firmware/common/src/common_settings/siorw.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host/siorw_fake.cpp)
set(VXC5L_SIORW_INCLUDES
  ${CMAKE_SOURCE_DIR}/firmware/common/inc
  ${CMAKE_CURRENT_SOURCE_DIR}/host)
set(VXC5L_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

add_executable(siorw_host_sanitize ${VXC5L_SIORW_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/host/siorw_sanitize.cpp)
target_include_directories(siorw_host_sanitize PRIVATE ${VXC5L_SIORW_INCLUDES})
target_compile_options(siorw_host_sanitize PRIVATE ${VXC5L_HOST_WARNINGS} ${VXC5L_SANITIZE_FLAGS})
target_link_options(siorw_host_sanitize PRIVATE ${VXC5L_SANITIZE_FLAGS})
add_test(NAME host_siorw_sanitize COMMAND siorw_host_sanitize)

# One project has one C++ compiler, so the fuzz target is built by a command.
find_program(VXC5L_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(VXC5L_CLANGXX)
  set(probe_src ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe.cpp)
  file(WRITE ${probe_src}
    "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(
    COMMAND ${VXC5L_CLANGXX} -fsanitize=fuzzer ${probe_src} -o ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe
    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(fuzz_exe ${CMAKE_CURRENT_BINARY_DIR}/siorw_fuzzer)
    set(fuzz_includes)
    foreach(dir ${VXC5L_SIORW_INCLUDES})
      list(APPEND fuzz_includes -I${dir})
    endforeach()
    add_custom_command(
      OUTPUT ${fuzz_exe}
      COMMAND ${VXC5L_CLANGXX} -std=c++20 -g -O1 -Wall -Wextra -Werror
              -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all ${fuzz_includes}
              ${VXC5L_SIORW_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/host/siorw_fuzz.cpp -o ${fuzz_exe}
      DEPENDS ${VXC5L_SIORW_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/host/siorw_fuzz.cpp
              ${CMAKE_CURRENT_SOURCE_DIR}/host/siorw_fake.h
              ${CMAKE_SOURCE_DIR}/firmware/common/inc/siorw.h
              ${CMAKE_SOURCE_DIR}/firmware/common/inc/siochar.h
      COMMENT "Building the line discipline fuzz target"
      VERBATIM)
    add_custom_target(siorw_fuzz_target ALL DEPENDS ${fuzz_exe})
    add_test(NAME host_siorw_fuzz COMMAND ${fuzz_exe} -runs=20000 -seed=1 -max_len=1024)
  else()
    message(STATUS "clang++ has no libFuzzer: the line discipline fuzz target is not built")
  endif()
else()
  message(STATUS "no clang++: the line discipline fuzz target is not built")
endif()
