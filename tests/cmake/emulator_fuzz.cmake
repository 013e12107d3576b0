# Fuzz targets on host parts of the emulator, under AddressSanitizer and UBSan,
# where clang with libFuzzer is installed: the ELF loader, the RTC battery
# file's parser and vxc5l-emu's command line. CTest runs each for a short fixed
# number of inputs from its seed corpus.
include(${CMAKE_CURRENT_LIST_DIR}/helpers/host_module.cmake)
if(NOT VXC5L_HAVE_LIBFUZZER)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(VXC5L_FUZZ_UNICORN REQUIRED unicorn)

set(emu_dir ${CMAKE_SOURCE_DIR}/emulator)
set(emu_fuzz_dir ${CMAKE_SOURCE_DIR}/tests/fuzz)
set(emu_fuzz_objects ${CMAKE_CURRENT_BINARY_DIR}/emulator_fuzz_objects)
set(emu_fuzz_flags -std=c++20 -g -O2 -Wall -Wextra -Werror
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -I${emu_dir})

# One sanitised object per emulator source, shared by the targets.
function(vxc5l_emulator_fuzz_object src out_var)
  file(RELATIVE_PATH rel ${emu_dir} ${src})
  string(REPLACE "/" "_" stem ${rel})
  set(obj ${emu_fuzz_objects}/${stem}.o)
  get_property(done GLOBAL PROPERTY VXC5L_EMU_FUZZ_OBJ_${stem})
  if(NOT done)
    set_property(GLOBAL PROPERTY VXC5L_EMU_FUZZ_OBJ_${stem} TRUE)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${emu_fuzz_objects}
      COMMAND ${VXC5L_CLANGXX} ${emu_fuzz_flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${rel} for the emulator's fuzz targets"
      VERBATIM)
  endif()
  set(${out_var} ${obj} PARENT_SCOPE)
endfunction()

#   vxc5l_emulator_fuzz(<name> MAIN <file> SOURCES <emulator sources> [LIBS <flags>]
#                       RUNS <n>)  -> <name>_fuzzer, CTest case host_<name>_fuzz
function(vxc5l_emulator_fuzz name)
  cmake_parse_arguments(F "" "MAIN;RUNS" "SOURCES;LIBS" ${ARGN})
  set(objects)
  foreach(src ${F_SOURCES})
    vxc5l_emulator_fuzz_object(${src} obj)
    list(APPEND objects ${obj})
  endforeach()
  set(exe ${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzzer)
  add_custom_command(
    OUTPUT ${exe}
    COMMAND ${VXC5L_CLANGXX} ${emu_fuzz_flags} -fsanitize=fuzzer -MD -MF ${exe}.d ${F_MAIN}
            ${objects} ${F_LIBS} -o ${exe}
    DEPENDS ${F_MAIN} ${objects}
    DEPFILE ${exe}.d
    COMMENT "Building the ${name} fuzz target"
    VERBATIM)
  add_custom_target(${name}_fuzz_target ALL DEPENDS ${exe})
  # -print_funcs=0: the log names no newly covered functions, which would start
  # a symbolizer process beside every run; a finding's report is symbolized.
  add_test(NAME host_${name}_fuzz
    COMMAND ${CMAKE_COMMAND} -DFUZZER=${exe} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/fuzz_work/${name}
            -DSEEDS=${emu_fuzz_dir}/corpus/${name}
            "-DARGS=-runs=${F_RUNS};-seed=1;-max_len=4096;-print_funcs=0" -P ${emu_fuzz_dir}/run_fuzzer.cmake)
  set_tests_properties(host_${name}_fuzz PROPERTIES TIMEOUT 300 COST 50)
endfunction()

vxc5l_emulator_fuzz(elf_loader MAIN ${emu_fuzz_dir}/host/elf_loader_fuzz.cpp
  SOURCES ${emu_dir}/core/elf_image.cpp
  RUNS 5000)
file(GLOB emu_model_sources CONFIGURE_DEPENDS ${emu_dir}/models/*.cpp)
vxc5l_emulator_fuzz(emu_options MAIN ${emu_fuzz_dir}/host/emu_options_fuzz.cpp
  SOURCES ${emu_dir}/app/options.cpp ${emu_model_sources} ${emu_dir}/core/scheduler.cpp
          ${emu_dir}/core/time_text.cpp
  RUNS 2000)
file(GLOB_RECURSE emu_board_sources CONFIGURE_DEPENDS
  ${emu_dir}/core/*.cpp ${emu_dir}/board/*.cpp)
list(APPEND emu_board_sources ${emu_model_sources})
vxc5l_emulator_fuzz(rtc_battery MAIN ${emu_fuzz_dir}/host/rtc_battery_fuzz.cpp
  SOURCES ${emu_board_sources}
  LIBS ${VXC5L_FUZZ_UNICORN_LDFLAGS} -lpthread
  RUNS 5000)

# Inputs of earlier findings, each run once.
foreach(name elf_loader emu_options rtc_battery)
  file(GLOB regressions CONFIGURE_DEPENDS ${emu_fuzz_dir}/regressions/${name}/*)
  if(regressions)
    add_test(NAME host_${name}_fuzz_regressions
      COMMAND ${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzzer ${regressions})
  endif()
endforeach()
