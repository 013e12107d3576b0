/* The RTC menu: its own banner, prompt and command table, until EXIT. */
#include <stdio.h>

#include "command.h"
#include "retarget.h"
#include "sample_rtc.h"

/* Separate from the top menu's buffer, which is still in use by the call
 * that runs this menu. */
static char_t sample_rtc_main_command_buf[256];

extern "C" {

int32_t Sample_RTC_Main(int32_t argc, char_t **argv) {
  (void)argc;
  (void)argv;

  printf("\n");
  printf("\nVX/C5L Realtime Clock(RTC) Sample Program. Ver.0.81\n");
  printf("Copyright the VX/C5L board firmware developers.\n");
  printf("\n");
  printf("select sample program.\n");
  printf("\n");

  CommandSetCmdList(Sample_RTC_GetCmdList());

  int32_t result;
  do {
    printf("RTC SAMPLE> ");
    bool_t too_long = 0;
    if (gets_bounded(sample_rtc_main_command_buf, sizeof sample_rtc_main_command_buf,
                     &too_long) == nullptr) {
      printf("error: gets error\n");
      for (;;) {
        __asm__ volatile("");
      }
    }
    result = (too_long != 0) ? CommandRefuseLine() : CommandExe(sample_rtc_main_command_buf);
  } while (result != COMMAND_EXIT);

  return COMMAND_EXIT;
}

int32_t Sample_RTC_Exit(int32_t argc, char_t **argv) {
  (void)argc;
  (void)argv;
  printf("\n");
  return COMMAND_EXIT;
}

}  /* extern "C" */
