/* The RTC menu's command table and its HELP. */
#include <stdio.h>

#include "command.h"
#include "sample_rtc.h"

// Drives the RTC menu: Sample_RTC_Main installs this table, and the interpreter compares the
// upper-cased command word with each name until the null row. Names must therefore be upper case
// and the null row last. The EXIT row's COMMAND_EXIT ends the menu loop.
static const command_list_t sample_rtc_cmd_list[] = {
    {"1", Sample_RTC_Init, nullptr},
    {"2", Sample_RTC_SetTime, nullptr},
    {"3", Sample_RTC_GetTime, nullptr},
    {"4", Sample_RTC_Start, nullptr},
    {"5", Sample_RTC_Stop, nullptr},
    {"6", Sample_RTC_DeepStandby, nullptr},
    {"HELP", Sample_RTC_Help, nullptr},
    {"EXIT", Sample_RTC_Exit, nullptr},
    {nullptr, nullptr, nullptr},
};

extern "C" {

const command_list_t *Sample_RTC_GetCmdList(void) { return sample_rtc_cmd_list; }

int32_t Sample_RTC_Help(int32_t argc, char_t **argv) {
  (void)argv;
  // The command word counts too: HELP alone gives 1, "HELP 1" gives 2.
  if (argc != 1) {
    printf("error: Command failure.\n");
    printf("\n");
    return COMMAND_ERROR;
  }
  printf("\n");
  printf("  1    : Initialize RTC\n");
  printf("  2    : Set time\n");
  printf("  3    : Get time\n");
  printf("  4    : Start RTC\n");
  printf("  5    : Stop RTC\n");
  printf("  6    : Transition to deep standby mode\n");
  printf("       :  -> Canceled by RTC alarm interrupt\n");
  printf("  EXIT : Exit RTC sample\n");
  printf("\n");
  return COMMAND_SUCCESS;
}

}  /* extern "C" */
