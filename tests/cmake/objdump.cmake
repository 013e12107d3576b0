# The disassembler for the tests that inspect the linked firmware image; when
# configure does not find it, the tests look for it on PATH.
find_program(VXC5L_OBJDUMP arm-none-eabi-objdump)
if(VXC5L_OBJDUMP)
  target_compile_definitions(vxc5l_tests PRIVATE VXC5L_OBJDUMP="${VXC5L_OBJDUMP}")
endif()
