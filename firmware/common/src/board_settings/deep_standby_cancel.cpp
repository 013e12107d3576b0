/* Runs first in the board start-up, before module standby, pins, bus,
 * interrupt controller, caches and console are set up: only the RTC (always
 * supplied) and the deep standby control registers are touched. */
#include "deep_standby_cancel.h"

#include <stdint.h>

#include "devdrv_rtc.h"
#include "sections.h"
#include "vxc_io_regrw.h"

/* Set afresh by the run-time start at every start; nothing of them survives
 * deep standby. */
SECTION_DATA_RESET static uint32_t stb_rtc_state = STB_RTC_STATE_NONE;
SECTION_BSS_RESET static rtc_time_t stb_rtc_time;

SECTION_CODE_RESET void STB_CancelDeepStandby(void) {
  volatile uint8_t dummy8;
  volatile uint16_t dummy16;

  stb_rtc_state = STB_RTC_STATE_NONE;

  if (1U == VXC_IO_RegRead_16(&STB_WAKE_FLAGS, STB_WAKE_FLAGS_RTC_ALARM_SHIFT, STB_WAKE_FLAGS_RTC_ALARM)) {
    /* Both flags go before the capture, so a later reset cannot be taken
     * for this wake-up again. */
    VXC_IO_RegWrite_8(&RTC_CONTROL1, 0U, RTC_CONTROL1_AF_SHIFT, RTC_CONTROL1_AF);
    dummy8 = RTC_CONTROL1;
    VXC_IO_RegWrite_16(&STB_WAKE_FLAGS, 0U, STB_WAKE_FLAGS_RTC_ALARM_SHIFT, STB_WAKE_FLAGS_RTC_ALARM);
    dummy16 = STB_WAKE_FLAGS;

    /* One raw read of each counter: the report shows when the core came up. */
    stb_rtc_time.second.value = RTC_SECOND_COUNTER;
    stb_rtc_time.minute.value = RTC_MINUTE_COUNTER;
    stb_rtc_time.hour.value = RTC_HOUR_COUNTER;
    stb_rtc_time.week.value = RTC_WEEK_COUNTER;
    stb_rtc_time.day.value = RTC_DAY_COUNTER;
    stb_rtc_time.month.value = RTC_MONTH_COUNTER;
    stb_rtc_time.year.value = RTC_YEAR_COUNTER;

    stb_rtc_state = STB_RTC_STATE_CANCELED;
  }

  if (1U == VXC_IO_RegRead_16(&STB_WAKE_FLAGS, STB_WAKE_FLAGS_IO_KEEP_SHIFT, STB_WAKE_FLAGS_IO_KEEP)) {
    VXC_IO_RegWrite_16(&STB_WAKE_FLAGS, 0U, STB_WAKE_FLAGS_IO_KEEP_SHIFT, STB_WAKE_FLAGS_IO_KEEP);
    dummy16 = STB_WAKE_FLAGS;
  }
  (void)dummy8;
  (void)dummy16;
}

SECTION_CODE_RESET uint32_t RTC_GetTimeCanDeepStb(rtc_time_t* time) {
  time->second.value = stb_rtc_time.second.value;
  time->minute.value = stb_rtc_time.minute.value;
  time->hour.value = stb_rtc_time.hour.value;
  time->week.value = stb_rtc_time.week.value;
  time->day.value = stb_rtc_time.day.value;
  time->month.value = stb_rtc_time.month.value;
  time->year.value = stb_rtc_time.year.value;
  return stb_rtc_state;
}
