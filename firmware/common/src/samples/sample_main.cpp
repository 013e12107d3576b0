/* The top-level menu: prompt, read a line, run it through the interpreter. */
#include "sample_main.h"

#include <stdio.h>

#include "command.h"
#include "retarget.h"

/* 255 characters and the NUL; the line read never stores more. */
static char_t sample_main_command_buf[256];

extern "C" {

void Sample_Main(void) {
  printf("select sample program.\n");
  printf("\n");

  for (;;) {
    /* Installed again after every menu that returned COMMAND_EXIT, since that
     * menu had installed its own table. */
    const command_list_t *const command_list = Sample_GetCmdList();
    CommandSetCmdList(command_list);

    int32_t result;
    do {
      printf("SAMPLE> ");
      bool_t too_long = 0;
      if (gets_bounded(sample_main_command_buf, sizeof sample_main_command_buf, &too_long) ==
          nullptr) {
        printf("error: gets error\n");
        /* The console is gone; the heartbeat keeps showing the board alive. */
        for (;;) {
          __asm__ volatile("");
        }
      }
      /* A line longer than the buffer is refused whole: its head alone could
       * be a different command. */
      result = (too_long != 0) ? CommandRefuseLine() : CommandExe(sample_main_command_buf);
    } while (result != COMMAND_EXIT);
  }
}

}  /* extern "C" */
