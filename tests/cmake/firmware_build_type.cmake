# The tests that look at how the image was built need its build type.
target_compile_definitions(vxc5l_tests PRIVATE
  VXC5L_FIRMWARE_BUILD_TYPE="${VXC5L_FIRMWARE_BUILD_TYPE}")
