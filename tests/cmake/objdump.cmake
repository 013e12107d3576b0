# The disassembler for the tests that inspect the linked firmware image.
find_program(VXC5L_OBJDUMP arm-none-eabi-objdump REQUIRED)
target_compile_definitions(vxc5l_tests PRIVATE VXC5L_OBJDUMP="${VXC5L_OBJDUMP}")
