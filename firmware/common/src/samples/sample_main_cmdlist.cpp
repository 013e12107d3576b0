/* The top menu's command table and its HELP. */
#include <stdio.h>

#include "command.h"
#include "sample_main.h"
#include "sample_rtc.h"

static const command_list_t sample_main_cmd_list[] = {
    {"RTC", Sample_RTC_Main, nullptr},
    {"HELP", Sample_Help, nullptr},
    {nullptr, nullptr, nullptr},
};

extern "C" {

int32_t Sample_Help(int32_t argc, char_t **argv) {
  (void)argv;
  if (argc == 1) {
    printf("\n");
    printf("  RTC     : RTC Sample Program\n");
    printf("\n");
    return COMMAND_SUCCESS;
  }
  /* Any further word is refused, as the RTC menu's HELP does. */
  printf("error: Command failure.\n");
  printf("\n");
  return COMMAND_ERROR;
}

const command_list_t *Sample_GetCmdList(void) { return sample_main_cmd_list; }

}  /* extern "C" */
