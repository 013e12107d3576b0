/* The RTC menu and its commands. */
#ifndef SAMPLE_RTC_H
#define SAMPLE_RTC_H

#include <stdint.h>

#include "command.h"
#include "v_typedefs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The RTC menu; returns COMMAND_EXIT after EXIT. */
int32_t Sample_RTC_Main(int32_t argc, char_t **argv);
int32_t Sample_RTC_Exit(int32_t argc, char_t **argv);

/* The RTC menu's command table and its HELP. */
const command_list_t *Sample_RTC_GetCmdList(void);
int32_t Sample_RTC_Help(int32_t argc, char_t **argv);

/* Commands 1 to 6. Command 6 returns only when it refuses. */
int32_t Sample_RTC_Init(int32_t argc, char_t **argv);
int32_t Sample_RTC_SetTime(int32_t argc, char_t **argv);
int32_t Sample_RTC_GetTime(int32_t argc, char_t **argv);
int32_t Sample_RTC_Start(int32_t argc, char_t **argv);
int32_t Sample_RTC_Stop(int32_t argc, char_t **argv);
int32_t Sample_RTC_DeepStandby(int32_t argc, char_t **argv);

/* Masks interrupts and enters deep standby; the RTC alarm ends it with a
 * restart from reset. */
void Sample_RTC_TransitionDeepStandby(void);

#ifdef __cplusplus
}
#endif

#endif /* SAMPLE_RTC_H */
