/* Interval timer (OS timer) driver. Channel 0 drives the heartbeat through
 * interrupt 134; this board does not use channel 1. */
#ifndef OSTM_H
#define OSTM_H

#include <stdint.h>

#define OSTM_CH_TOTAL (2U)

#define OSTM_MODE_INTERVAL (0U)
#define OSTM_MODE_COMPARE (1U)

/* Counts of the 33.333 MHz peripheral clock per millisecond. */
#define P0_CLOCK_FREQUENCY_kHz (33.333 * 1000)
/* Longest interval whose count still fits the 32-bit compare register. */
#define MAX_CYCLE_msec (0xFFFFFFFF / P0_CLOCK_FREQUENCY_kHz)
/* The same rate as an integer, for the exact compare value. */
#define OSTM_COUNTS_PER_msec (33333UL)

#define OSTM0_INT_ID (134U)
#define OSTM0_INT_PRIORITY (5U)

#ifdef __cplusplus
extern "C" {
#endif

int32_t V_OSTM_Init(uint32_t channel, uint32_t mode, uint32_t cycle);
int32_t V_OSTM_Open(uint32_t channel);
int32_t V_OSTM_Close(uint32_t channel, uint32_t* count);

int32_t Userdef_OSTM0_Init(uint32_t mode, uint32_t cycle);
int32_t Userdef_OSTM1_Init(uint32_t mode, uint32_t cycle);

/* The application's heartbeat handler (main), registered for OSTM0. */
void Sample_OSTM0_Interrupt(uint32_t int_sense);

#ifdef __cplusplus
}
#endif

#endif /* OSTM_H */
