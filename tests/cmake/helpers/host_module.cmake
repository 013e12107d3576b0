# A hardware-free firmware module built for the host: once under
# AddressSanitizer and UBSan as a CTest case, and, where clang with libFuzzer
# is installed, as a fuzz target run for a fixed number of inputs.
#
#   vxc5l_host_module(<name> WHAT <text>
#     SOURCES <files> INCLUDES <dirs> [DEPENDS <files>]
#     SANITIZE_MAIN <file> FUZZ_MAIN <file> FUZZ_ARGS <args>)
#
# gives the CTest cases host_<name>_sanitize and host_<name>_fuzz. The
# callers' FUZZ_ARGS take -print_funcs=0: the log names no newly covered
# functions, which would start a symbolizer process beside every run.
include_guard(GLOBAL)

set(VXC5L_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# One project has one C++ compiler, so fuzz targets are built by a command.
find_program(VXC5L_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
set(VXC5L_HAVE_LIBFUZZER OFF)
if(VXC5L_CLANGXX)
  set(probe_src ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe.cpp)
  file(WRITE ${probe_src}
    "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(
    COMMAND ${VXC5L_CLANGXX} -fsanitize=fuzzer ${probe_src} -o ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe
    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(VXC5L_HAVE_LIBFUZZER ON)
  else()
    message(STATUS "clang++ has no libFuzzer: the fuzz targets are not built")
  endif()
else()
  message(STATUS "no clang++: the fuzz targets are not built")
endif()

function(vxc5l_host_module name)
  cmake_parse_arguments(M "" "WHAT;SANITIZE_MAIN;FUZZ_MAIN" "SOURCES;INCLUDES;DEPENDS;FUZZ_ARGS" ${ARGN})

  add_executable(${name}_host_sanitize ${M_SOURCES} ${M_SANITIZE_MAIN})
  target_include_directories(${name}_host_sanitize PRIVATE ${M_INCLUDES})
  target_compile_options(${name}_host_sanitize PRIVATE ${VXC5L_HOST_WARNINGS} ${VXC5L_SANITIZE_FLAGS})
  target_link_options(${name}_host_sanitize PRIVATE ${VXC5L_SANITIZE_FLAGS})
  add_test(NAME host_${name}_sanitize COMMAND ${name}_host_sanitize)

  if(NOT VXC5L_HAVE_LIBFUZZER)
    return()
  endif()
  set(fuzz_exe ${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzzer)
  set(fuzz_includes)
  foreach(dir ${M_INCLUDES})
    list(APPEND fuzz_includes -I${dir})
  endforeach()
  add_custom_command(
    OUTPUT ${fuzz_exe}
    COMMAND ${VXC5L_CLANGXX} -std=c++20 -g -O2 ${VXC5L_HOST_WARNINGS}
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all ${fuzz_includes}
            ${M_SOURCES} ${M_FUZZ_MAIN} -o ${fuzz_exe}
    DEPENDS ${M_SOURCES} ${M_DEPENDS} ${M_FUZZ_MAIN}
    COMMENT "Building the ${M_WHAT} fuzz target"
    VERBATIM)
  add_custom_target(${name}_fuzz_target ALL DEPENDS ${fuzz_exe})
  add_test(NAME host_${name}_fuzz COMMAND ${fuzz_exe} ${M_FUZZ_ARGS})
endfunction()
