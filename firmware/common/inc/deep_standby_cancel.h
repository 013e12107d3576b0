/* Detection of a wake-up from deep standby by the RTC alarm, and the capture
 * of the RTC counters at that moment for the report of the application. */
#ifndef DEEP_STANDBY_CANCEL_H
#define DEEP_STANDBY_CANCEL_H

#include <stdint.h>

#include "devdrv_rtc.h"

/* Deep standby control registers. */
#define STB_WAKE_FLAGS_ADDR (0xFCFF1808UL) /* 16-bit: wake-up flags */
#define STB_WAKE_FLAGS (*(volatile uint16_t*)STB_WAKE_FLAGS_ADDR)

/* Fields of the wake-up flag register. */
#define STB_WAKE_FLAGS_RTC_ALARM_SHIFT (6U)
#define STB_WAKE_FLAGS_RTC_ALARM (0x0040U) /* woken by the RTC alarm */
#define STB_WAKE_FLAGS_IO_KEEP_SHIFT (15U)
#define STB_WAKE_FLAGS_IO_KEEP (0x8000U)

/* stb_rtc_state: a wake-up by the RTC alarm was captured in this start. */
#define STB_RTC_STATE_NONE (0UL)
#define STB_RTC_STATE_CANCELED (1UL)

#ifdef __cplusplus
extern "C" {
#endif

/* First step of the board start-up: clears the wake-up flags and, when this
 * start is an RTC-alarm wake-up, captures the raw (BCD) counters. */
void STB_CancelDeepStandby(void);

/* Copies the captured counter values (raw BCD, `value` fields only) into
 * `time` and returns 1 when they are a capture of this start, 0 otherwise. */
uint32_t RTC_GetTimeCanDeepStb(rtc_time_t* time);

#ifdef __cplusplus
}
#endif

#endif /* DEEP_STANDBY_CANCEL_H */
