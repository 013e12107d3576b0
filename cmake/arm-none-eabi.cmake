# Cross toolchain for the VX/C5L firmware: Cortex-A9, VFPv3, hard-float ABI,
# bare metal with newlib-nano and our own start-up code.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_OBJDUMP arm-none-eabi-objdump CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")

# No host executables can be linked with this toolchain; probe with a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Selects the thumb/v7-a+fp/hard multilib of newlib and libgcc.
set(VXC5L_TARGET_FLAGS "-mcpu=cortex-a9 -mfpu=vfpv3 -mfloat-abi=hard")

# Optimisation per build type; firmware/CMakeLists.txt applies them in place
# of CMake's defaults. Release is the image that is flashed and tested: -O2
# rather than -Os, since the image is a few per cent of its flash either way
# and -O2 reaches the prompt in fewer instructions. Debug gives an -Og image
# for stepping through in a debugger.
set(VXC5L_OPT_FLAGS_RELEASE "-O2")
set(VXC5L_OPT_FLAGS_DEBUG "-Og")

# -Wdate-time: no build date or time can enter the image.
set(VXC5L_WARN_FLAGS "-Wall -Wextra -Werror -Wdate-time")

set(VXC5L_COMMON_FLAGS
    "${VXC5L_TARGET_FLAGS} -g ${VXC5L_WARN_FLAGS} -ffunction-sections -fdata-sections -fstack-usage")

set(VXC5L_C_FLAGS "${VXC5L_COMMON_FLAGS} -std=gnu11")
set(VXC5L_CXX_FLAGS
    "${VXC5L_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(VXC5L_ASM_FLAGS "${VXC5L_TARGET_FLAGS} -g -x assembler-with-cpp")
set(CMAKE_C_FLAGS_INIT "${VXC5L_C_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${VXC5L_CXX_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${VXC5L_ASM_FLAGS}")

# newlib-nano without semihosting: the system calls are the firmware's own.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${VXC5L_TARGET_FLAGS} --specs=nano.specs -nostartfiles -Wl,--gc-sections -Wl,--no-warn-rwx-segments")

set(CMAKE_CXX_STANDARD 20 CACHE STRING "")
set(CMAKE_CXX_STANDARD_REQUIRED ON CACHE BOOL "")
set(CMAKE_CXX_EXTENSIONS OFF CACHE BOOL "")
