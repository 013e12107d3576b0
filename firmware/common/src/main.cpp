/* Application entry of the RTC demonstration: banner, report of a wake-up
 * from deep standby by the RTC alarm, heartbeat LED, then the shell. */
#include <stdint.h>
#include <stdio.h>

#include "deep_standby_cancel.h"
#include "led.h"
#include "ostm.h"
#include "sample_main.h"
#include "v_typedefs.h"

#define MAIN_OSTM_CHANNEL (0U)
#define MAIN_OSTM_CYCLE_MS (500U)

#define MAIN_NAME_LENGTH (5)
#define MAIN_MONTH_TOTAL (12)
#define MAIN_WEEK_TOTAL (7)

/* The LED state the heartbeat last set; written by the main flow only before
 * the timer starts, afterwards by the timer interrupt alone. */
static volatile uint32_t main_led_flg = MAIN_LED_OFF;

static const char_t display_month[MAIN_MONTH_TOTAL][MAIN_NAME_LENGTH] = {
    "Jan.", "Feb.", "Mar.", "Apr.", "May.", "Jun.", "Jul.", "Aug.", "Sep.", "Oct.", "Nov.", "Dec.",
};

static const char_t display_week[MAIN_WEEK_TOTAL][MAIN_NAME_LENGTH] = {
    "Sun.", "Mon.", "Tue.", "Wed.", "Thu.", "Fri.", "Sat.",
};

/* Shown for a counter value no table entry belongs to (counters never set). */
static const char_t display_unknown[MAIN_NAME_LENGTH] = "???.";

static void RTC_DispTimeCanDeepStb(void);
static uint16_t RTC_ConvFromBcd(uint16_t bcd);

int_t main(void) {
  printf("\nVX/C5L CPU Board Sample Program. ");
  printf("Ver.0.81\n");
  printf("Copyright (C) The VX/C5L firmware authors. All rights reserved.\n");
  printf("\n");

  RTC_DispTimeCanDeepStb();

  LedInit();
  main_led_flg = MAIN_LED_OFF;
  (void)V_OSTM_Init(MAIN_OSTM_CHANNEL, OSTM_MODE_INTERVAL, MAIN_OSTM_CYCLE_MS);
  (void)V_OSTM_Open(MAIN_OSTM_CHANNEL);

  Sample_Main();
  return 0;
}

/* Heartbeat, in interrupt context: integer work only. */
void Sample_OSTM0_Interrupt(uint32_t int_sense) {
  (void)int_sense;
  uint32_t led = main_led_flg ^ 1U;
  main_led_flg = led;
  if (MAIN_LED_ON == led) {
    LedOn();
  } else {
    LedOff();
  }
}

static void RTC_DispTimeCanDeepStb(void) {
  rtc_time_t can_time = {};
  rtc_time_t time = {};
  uint32_t state = RTC_GetTimeCanDeepStb(&can_time);
  if (1U != state) {
    return;
  }

  time.second.value = (uint8_t)RTC_ConvFromBcd(can_time.second.value);
  time.minute.value = (uint8_t)RTC_ConvFromBcd(can_time.minute.value);
  time.hour.value = (uint8_t)RTC_ConvFromBcd(can_time.hour.value);
  time.week.value = (uint8_t)RTC_ConvFromBcd(can_time.week.value);
  time.day.value = (uint8_t)RTC_ConvFromBcd(can_time.day.value);
  time.month.value = (uint8_t)RTC_ConvFromBcd(can_time.month.value);
  time.year.value = RTC_ConvFromBcd(can_time.year.value);

  const char_t* week = display_unknown;
  if (time.week.value < MAIN_WEEK_TOTAL) {
    week = display_week[time.week.value];
  }
  const char_t* month = display_unknown;
  if ((time.month.value >= 1U) && (time.month.value <= MAIN_MONTH_TOTAL)) {
    month = display_month[time.month.value - 1U];
  }

  printf("Deep standby mode canceled at..\n");
  printf("------------------------------\n");
  printf("%4s %4s %2d, %4d at %02d:%02d:%02d\n", week, month, (int_t)time.day.value,
         (int_t)time.year.value, (int_t)time.hour.value, (int_t)time.minute.value,
         (int_t)time.second.value);
  printf("------------------------------\n");
  printf("\n");
}

static uint16_t RTC_ConvFromBcd(uint16_t bcd) {
  uint32_t value = ((uint32_t)(bcd >> 12) & 0x0FU) * 1000U;
  value += ((uint32_t)(bcd >> 8) & 0x0FU) * 100U;
  value += ((uint32_t)(bcd >> 4) & 0x0FU) * 10U;
  value += (uint32_t)bcd & 0x0FU;
  return (uint16_t)value;
}
