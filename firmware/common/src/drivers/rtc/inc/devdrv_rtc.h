/* RTC driver: calendar counters, run and stop, and the alarm.
 *
 * Callers speak in plain integers (second 0..59, year 2014, ...); the
 * registers hold BCD. Every field of a record carries its own enable flag and
 * an operation touches only the fields whose flag is RTC_ENABLE. */
#ifndef DEVDRV_RTC_H
#define DEVDRV_RTC_H

#include <stdint.h>

#define RTC_ENABLE  (1U)
#define RTC_DISABLE (0U)

/* Attempts of a counter read before a carry on every attempt is reported. */
#define RTC_READ_RPEAT_COUNT (2)

typedef enum {
  RTC_WK_SUNDAY = 0,
  RTC_WK_MONDAY = 1,
  RTC_WK_TUESDAY = 2,
  RTC_WK_WEDNESDAY = 3,
  RTC_WK_THURSDAY = 4,
  RTC_WK_FRIDAY = 5,
  RTC_WK_SATURDAY = 6,
  RTC_WK_TOTAL = 7
} rtc_week_t;

/* One 8-bit time field and its flag. */
typedef struct {
  uint8_t value;
  uint8_t enable;
} rtc_8_t;

/* The year (full number, 0..9999) and its flag. */
typedef struct {
  uint16_t value;
  uint8_t enable;
} rtc_16_t;

/* A date and time, or an alarm setting. */
typedef struct {
  rtc_8_t second; /* 0..59 */
  rtc_8_t minute; /* 0..59 */
  rtc_8_t hour;   /* 0..23 */
  rtc_8_t week;   /* rtc_week_t, 0..6 */
  rtc_8_t day;    /* 1..31 */
  rtc_8_t month;  /* 1..12 */
  rtc_16_t year;  /* 0..9999 */
} rtc_time_t;

/* Which fields take part in the alarm comparison. */
typedef struct {
  uint8_t second;
  uint8_t minute;
  uint8_t hour;
  uint8_t week;
  uint8_t day;
  uint8_t month;
  uint8_t year;
} rtc_alarm_enb_t;

/* Register addresses, shared with the deep standby capture that reads the
 * counters before the driver is first used. */
#define RTC_SECOND_COUNTER_ADDR (0xFCFF1002UL) /* 8-bit */
#define RTC_MINUTE_COUNTER_ADDR (0xFCFF1004UL) /* 8-bit */
#define RTC_HOUR_COUNTER_ADDR  (0xFCFF1006UL) /* 8-bit */
#define RTC_WEEK_COUNTER_ADDR  (0xFCFF1008UL) /* 8-bit */
#define RTC_DAY_COUNTER_ADDR (0xFCFF100AUL) /* 8-bit */
#define RTC_MONTH_COUNTER_ADDR (0xFCFF100CUL) /* 8-bit */
#define RTC_YEAR_COUNTER_ADDR  (0xFCFF100EUL) /* 16-bit */
#define RTC_SECOND_ALARM_ADDR  (0xFCFF1010UL) /* 8-bit */
#define RTC_MINUTE_ALARM_ADDR  (0xFCFF1012UL) /* 8-bit */
#define RTC_HOUR_ALARM_ADDR   (0xFCFF1014UL) /* 8-bit */
#define RTC_WEEK_ALARM_ADDR   (0xFCFF1016UL) /* 8-bit */
#define RTC_DAY_ALARM_ADDR  (0xFCFF1018UL) /* 8-bit */
#define RTC_MONTH_ALARM_ADDR  (0xFCFF101AUL) /* 8-bit */
#define RTC_CONTROL1_ADDR    (0xFCFF101CUL) /* 8-bit: flags and alarm interrupt enable */
#define RTC_CONTROL2_ADDR    (0xFCFF101EUL) /* 8-bit: run and counter write enable */
#define RTC_YEAR_ALARM_ADDR   (0xFCFF1020UL) /* 16-bit */
#define RTC_CONTROL3_ADDR    (0xFCFF1024UL) /* 8-bit: year alarm enable in bit 7 */
#define RTC_CONTROL5_ADDR    (0xFCFF1026UL) /* 8-bit */

#define RTC_SECOND_COUNTER (*(volatile uint8_t *)RTC_SECOND_COUNTER_ADDR)
#define RTC_MINUTE_COUNTER (*(volatile uint8_t *)RTC_MINUTE_COUNTER_ADDR)
#define RTC_HOUR_COUNTER  (*(volatile uint8_t *)RTC_HOUR_COUNTER_ADDR)
#define RTC_WEEK_COUNTER  (*(volatile uint8_t *)RTC_WEEK_COUNTER_ADDR)
#define RTC_DAY_COUNTER (*(volatile uint8_t *)RTC_DAY_COUNTER_ADDR)
#define RTC_MONTH_COUNTER (*(volatile uint8_t *)RTC_MONTH_COUNTER_ADDR)
#define RTC_YEAR_COUNTER  (*(volatile uint16_t *)RTC_YEAR_COUNTER_ADDR)
#define RTC_SECOND_ALARM  (*(volatile uint8_t *)RTC_SECOND_ALARM_ADDR)
#define RTC_MINUTE_ALARM  (*(volatile uint8_t *)RTC_MINUTE_ALARM_ADDR)
#define RTC_HOUR_ALARM   (*(volatile uint8_t *)RTC_HOUR_ALARM_ADDR)
#define RTC_WEEK_ALARM   (*(volatile uint8_t *)RTC_WEEK_ALARM_ADDR)
#define RTC_DAY_ALARM  (*(volatile uint8_t *)RTC_DAY_ALARM_ADDR)
#define RTC_MONTH_ALARM  (*(volatile uint8_t *)RTC_MONTH_ALARM_ADDR)
#define RTC_CONTROL1    (*(volatile uint8_t *)RTC_CONTROL1_ADDR)
#define RTC_CONTROL2    (*(volatile uint8_t *)RTC_CONTROL2_ADDR)
#define RTC_YEAR_ALARM   (*(volatile uint16_t *)RTC_YEAR_ALARM_ADDR)
#define RTC_CONTROL3    (*(volatile uint8_t *)RTC_CONTROL3_ADDR)
#define RTC_CONTROL5    (*(volatile uint8_t *)RTC_CONTROL5_ADDR)

/* Fields of control register 1. */
#define RTC_CONTROL1_AF_SHIFT  (0U)
#define RTC_CONTROL1_AF        (0x01U) /* alarm flag */
#define RTC_CONTROL1_AIE_SHIFT (3U)
#define RTC_CONTROL1_AIE       (0x08U) /* alarm interrupt enable */
#define RTC_CONTROL1_B4_SHIFT  (4U)
#define RTC_CONTROL1_B4        (0x10U)
#define RTC_CONTROL1_CF_SHIFT  (7U)
#define RTC_CONTROL1_CF        (0x80U) /* carry flag */

/* Fields of control register 2. */
#define RTC_CONTROL2_START_SHIFT (0U)
#define RTC_CONTROL2_START       (0x01U) /* count running */
#define RTC_CONTROL2_WEN_SHIFT   (1U)
#define RTC_CONTROL2_WEN         (0x02U) /* counters take written values */
#define RTC_CONTROL2_B3_SHIFT    (3U)
#define RTC_CONTROL2_B3          (0x08U)
#define RTC_CONTROL2_B64_SHIFT   (4U)
#define RTC_CONTROL2_B64         (0x70U)
#define RTC_CONTROL2_B7_SHIFT    (7U)
#define RTC_CONTROL2_B7          (0x80U)

/* Fields of control register 5. */
#define RTC_CONTROL5_B10_SHIFT (0U)
#define RTC_CONTROL5_B10       (0x03U)

/* Alarm enable bit of every alarm register and of control register 3. */
#define RTC_AR_ENB_SHIFT (7U)
#define RTC_AR_ENB       (0x80U)

/* Value bits of the alarm registers. */
#define RTC_SECOND_ALARM_VALUE (0x7FU)
#define RTC_MINUTE_ALARM_VALUE (0x7FU)
#define RTC_HOUR_ALARM_VALUE  (0x3FU)
#define RTC_WEEK_ALARM_VALUE  (0x07U)
#define RTC_DAY_ALARM_VALUE (0x3FU)
#define RTC_MONTH_ALARM_VALUE (0x1FU)
#define RTC_YEAR_ALARM_VALUE  (0xFFFFU)

#ifdef __cplusplus
extern "C" {
#endif

void V_RTC_Init(void);
void V_RTC_Open(void);
void V_RTC_Close(void);
int32_t V_RTC_SetCnt(const rtc_time_t *time);
int32_t V_RTC_GetCnt(rtc_time_t *time);
int32_t V_RTC_SetAlarm(const rtc_time_t *time, const rtc_alarm_enb_t *alarm_enb);
int32_t V_RTC_GetAlarm(rtc_time_t *time, rtc_alarm_enb_t *alarm_enb);

void Userdef_RTC_Init(void);

#ifdef __cplusplus
}
#endif

#endif /* DEVDRV_RTC_H */
