# The libFuzzer target on the emulated board (firmware_console_fuzz), built
# where clang with libFuzzer is installed. The harness is compiled without
# coverage instrumentation and linked with the board's own objects: the
# fuzzer steers by the firmware's edges alone (extra counters).
include(${CMAKE_CURRENT_LIST_DIR}/helpers/host_module.cmake)
if(NOT VXC5L_HAVE_LIBFUZZER)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(VXC5L_FUZZ_UNICORN REQUIRED unicorn)

set(fuzz_dir ${CMAKE_SOURCE_DIR}/tests/fuzz)
set(fuzz_sources ${fuzz_dir}/console_fuzzer.cpp ${fuzz_dir}/firmware_console_fuzz.cpp)
set(fuzz_exe ${CMAKE_CURRENT_BINARY_DIR}/firmware_console_fuzzer)
set(fuzz_objects)
foreach(src ${fuzz_sources})
  get_filename_component(stem ${src} NAME_WE)
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/fuzz_objects/${stem}.o)
  add_custom_command(
    OUTPUT ${obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/fuzz_objects
    COMMAND ${VXC5L_CLANGXX} -std=c++20 -O2 -g -Wall -Wextra -Werror
            -I${CMAKE_SOURCE_DIR}/emulator -I${fuzz_dir}
            -DVXC5L_DEFAULT_FIRMWARE_ELF="${VXC5L_FIRMWARE_ELF}"
            -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPENDS ${src} ${fuzz_dir}/console_fuzzer.h
    DEPFILE ${obj}.d
    COMMENT "Compiling ${stem} for the firmware fuzz target"
    VERBATIM)
  list(APPEND fuzz_objects ${obj})
endforeach()
add_custom_command(
  OUTPUT ${fuzz_exe}
  COMMAND ${VXC5L_CLANGXX} -fsanitize=fuzzer ${fuzz_objects} $<TARGET_OBJECTS:vxc5l_board>
          $<TARGET_FILE:vxc5l_models> ${VXC5L_FUZZ_UNICORN_LDFLAGS} -lpthread -o ${fuzz_exe}
  DEPENDS ${fuzz_objects} vxc5l_board vxc5l_models $<TARGET_OBJECTS:vxc5l_board>
  COMMENT "Linking the firmware console fuzz target"
  COMMAND_EXPAND_LISTS
  VERBATIM)
add_custom_target(firmware_console_fuzz_target ALL DEPENDS ${fuzz_exe} firmware)

set(fuzz_runner ${fuzz_dir}/run_fuzzer.cmake)
# A short fixed run from the seed corpus: the commands of both menus, time
# entries and the deep standby dialogue. The corpus alone, run first, already
# finds the planted fault below; longer runs are for tools/fuzz.sh.
add_test(NAME firmware_console_fuzz
  COMMAND ${CMAKE_COMMAND} -DFUZZER=${fuzz_exe} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/fuzz_work/console
          -DSEEDS=${fuzz_dir}/corpus/firmware_console
          "-DARGS=-runs=1000;-seed=1;-max_len=512;-dict=${fuzz_dir}/corpus/firmware_console.dict"
          -P ${fuzz_runner})
# Inputs of earlier findings, each run once.
file(GLOB fuzz_regressions CONFIGURE_DEPENDS ${fuzz_dir}/regressions/firmware_console/*)
if(fuzz_regressions)
  add_test(NAME firmware_console_fuzz_regressions COMMAND ${fuzz_exe} ${fuzz_regressions})
endif()
# The fuzzer's own test: a planted fault (the top menu's line buffer moved to
# the end of the firmware's RAM, room for 12 characters) is found from one
# short seed within a short run. Inputs may grow to the full length at once
# (-len_control=0): at seeds 1 to 12 the fault took 2 to 251 runs, against
# 10,500 to 19,100 while lengths grow step by step; the bound leaves room.
add_test(NAME firmware_console_fuzz_planted_fault
  COMMAND ${CMAKE_COMMAND} -DFUZZER=${fuzz_exe} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/fuzz_work/planted
          -DSEEDS=${fuzz_dir}/corpus/firmware_console/top_help -DPLANT=short-line-buffer
          "-DEXPECT=write outside the firmware's RAM regions"
          "-DARGS=-runs=5000;-seed=1;-max_len=64;-len_control=0" -P ${fuzz_runner})
# The longest cases start first (the suite's waiting cases next, then the rest).
set_tests_properties(firmware_console_fuzz firmware_console_fuzz_planted_fault
  PROPERTIES TIMEOUT 300 COST 50)
