# The firmware's linker script rejects a build whose RAM regions reach into
# the guard area above 0x20500000: a small fixture links, oversized DATA and
# BSS do not, each with the script's own message.
find_program(VXC5L_ARM_GCC arm-none-eabi-gcc)
if(VXC5L_ARM_GCC)
  set(_lg_dir ${CMAKE_CURRENT_LIST_DIR}/link_guard)
  set(_lg_script ${CMAKE_SOURCE_DIR}/firmware/linker/vxc5l.ld)
  set(_lg_out ${CMAKE_CURRENT_BINARY_DIR}/link_guard)
  file(MAKE_DIRECTORY ${_lg_out})
  foreach(_lg_case
      "control||"
      "data_guard|OVERSIZED_DATA|DATA reaches into CHECK_UNUSED_CACHED_LRAM_AREA"
      "bss_guard|OVERSIZED_BSS|BSS reaches into CHECK_UNUSED_CACHED_LRAM_AREA")
    string(REPLACE "|" ";" _lg_fields "${_lg_case}")
    list(GET _lg_fields 0 _lg_name)
    list(GET _lg_fields 1 _lg_define)
    list(GET _lg_fields 2 _lg_expect)
    add_test(NAME link_guard.${_lg_name}
      COMMAND ${CMAKE_COMMAND}
        -DCC=${VXC5L_ARM_GCC} -DSCRIPT=${_lg_script} -DSOURCE=${_lg_dir}/oversized.c
        -DOUT=${_lg_out}/${_lg_name}.elf -DDEFINE=${_lg_define} -DEXPECT=${_lg_expect}
        -P ${_lg_dir}/check_link.cmake)
  endforeach()
endif()
