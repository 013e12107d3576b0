# The same sources give the same image byte for byte in any folder and at any
# time: the firmware is built from a copy of its sources in a folder of another
# name, at another clock setting and time zone, and compared with the image the
# suite tests (which was built from the repository's own folder).
find_program(VXC5L_ARM_GXX arm-none-eabi-g++)
if(VXC5L_ARM_GXX)
  add_test(NAME firmware.reproducible_build
    COMMAND ${CMAKE_COMMAND}
      -DSOURCE=${CMAKE_SOURCE_DIR}
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/reproducible_build
      -DGENERATOR=${CMAKE_GENERATOR}
      -DBUILD_TYPE=${VXC5L_FIRMWARE_BUILD_TYPE}
      -DTESTED=${VXC5L_FIRMWARE_DIR}
      -P ${CMAKE_CURRENT_LIST_DIR}/reproducible_build/check.cmake)
  # The longest case: started first.
  set_tests_properties(firmware.reproducible_build PROPERTIES TIMEOUT 300 COST 60)
endif()
