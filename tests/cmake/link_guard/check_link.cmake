# Links the fixture with the firmware's linker script and checks the outcome:
#   cmake -DCC=... -DSCRIPT=... -DSOURCE=... -DOUT=... -DDEFINE=...
#         -DEXPECT=<regex or empty for success> -P check_link.cmake
set(flags -mcpu=cortex-a9 -mfpu=vfpv3 -mfloat-abi=hard -nostdlib -nostartfiles
          -Wl,--orphan-handling=error -Wl,--no-warn-rwx-segments)
if(DEFINE)
  list(APPEND flags -D${DEFINE})
endif()
execute_process(
  COMMAND ${CC} ${flags} -T ${SCRIPT} ${SOURCE} -o ${OUT}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
set(log "${out}${err}")
if(EXPECT)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the link succeeded; expected it to fail with: ${EXPECT}")
  endif()
  if(NOT log MATCHES "${EXPECT}")
    message(FATAL_ERROR "the link failed, but not with \"${EXPECT}\":\n${log}")
  endif()
  message(STATUS "rejected as expected: ${EXPECT}")
else()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the control link failed:\n${log}")
  endif()
  message(STATUS "control fixture links")
endif()
