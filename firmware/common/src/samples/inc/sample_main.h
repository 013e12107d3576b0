/* The top-level menu of the shell. */
#ifndef SAMPLE_MAIN_H
#define SAMPLE_MAIN_H

#include <stdint.h>

#include "command.h"
#include "v_typedefs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the top menu for good. */
void Sample_Main(void);

/* Command HELP of the top menu. */
int32_t Sample_Help(int32_t argc, char_t **argv);

/* The top menu's command table. */
const command_list_t *Sample_GetCmdList(void);

#ifdef __cplusplus
}
#endif

#endif /* SAMPLE_MAIN_H */
