/* Commands of the RTC menu, with the interactive entry of a date and time and
 * the display of one. */
#include <stdint.h>
#include <stdio.h>

#include "command.h"
#include "retarget.h"
#include "devdrv_rtc.h"
#include "sample_rtc.h"
#include "v_typedefs.h"
#include "vxc_io_regrw.h"

/* The items of a date and time, in the order they are asked. */
typedef enum {
  RTC_ITEM_WEEK = 0,
  RTC_ITEM_MONTH = 1,
  RTC_ITEM_DAY = 2,
  RTC_ITEM_YEAR = 3,
  RTC_ITEM_HOUR = 4,
  RTC_ITEM_MINUTE = 5,
  RTC_ITEM_SECOND = 6,
  RTC_ITEM_TOTAL = 7
} rtc_time_item_t;

/* What an answer means for its item. */
typedef enum {
  RTC_INPUT_IN_RANGE = 0,
  RTC_INPUT_SKIP = 1, /* -1: leave the item out */
  RTC_INPUT_INVALID = 2
} rtc_input_check_t;

#define RTC_INPUT_RANGE_MIN (0)
#define RTC_INPUT_RANGE_MAX (1)

#define RTC_INPUT_SKIP_VALUE (-1)
#define RTC_INPUT_STR_SIZE (256)
#define RTC_PROMPT_SIZE (60)
#define RTC_NAME_SIZE (5)
#define RTC_MONTH_TOTAL (12)

/* Equal to what the driver accepts, so an entered value is never refused. */
static const int32_t rtc_input_range[RTC_ITEM_TOTAL][2] = {
    {0, 6},    /* week */
    {1, 12},   /* month */
    {1, 31},   /* day */
    {0, 9999}, /* year */
    {0, 23},   /* hour */
    {0, 59},   /* minute */
    {0, 59},   /* second */
};

static const char_t rtc_display_input_item[RTC_ITEM_TOTAL][RTC_PROMPT_SIZE] = {
    "Day of week (Sun=0/Mon=1/Tue=2/Wed=3/Thu=4/Fri=5/Sat=6) : ",
    "Month (1 - 12) : ",
    "Day (1 - 31) : ",
    "Year (0 - 9999) : ",
    "Hour (0 - 23) : ",
    "Minute (0 - 59) : ",
    "Second (0 - 59) : ",
};

static const char_t rtc_display_month[RTC_MONTH_TOTAL][RTC_NAME_SIZE] = {
    "Jan.", "Feb.", "Mar.", "Apr.", "May.", "Jun.",
    "Jul.", "Aug.", "Sep.", "Oct.", "Nov.", "Dec.",
};

static const char_t rtc_display_week[RTC_WK_TOTAL][RTC_NAME_SIZE] = {
    "Sun.", "Mon.", "Tue.", "Wed.", "Thu.", "Fri.", "Sat.",
};

/* Shown for a month or day of the week that no name belongs to, as counters
 * never set since power-on may hold. */
static const char_t rtc_display_unknown[RTC_NAME_SIZE] = "???.";

static void RTC_InputTime(rtc_time_t *time, uint32_t start_item, uint32_t end_item);
static void RTC_InputTimeDisp(uint32_t time_item);
static int32_t RTC_InputTimeAccept(int32_t *input_num);
static int32_t RTC_ConvStrToNum(const char_t *str, int32_t *num);
static rtc_input_check_t RTC_InputTimeChkRange(uint32_t time_item, int32_t input_num);
static void RTC_InputTimeStore(uint32_t time_item, rtc_time_t *time, int32_t input_num,
                               uint8_t enable);
static void RTC_InputTimeError(void);
static void RTC_DisplayTime(const rtc_time_t *time);
static void RTC_DisplayCurrentTime(void);
static bool RTC_TimeInRange(const rtc_time_t *time);

/* Asks the items start_item to end_item until each has a valid answer. */
static void RTC_InputTime(rtc_time_t *time, uint32_t start_item, uint32_t end_item) {
  printf("\n");

  uint32_t item = start_item;
  while ((item <= end_item) && (item < RTC_ITEM_TOTAL)) {
    RTC_InputTimeDisp(item);

    int32_t input_num = 0;
    if (RTC_InputTimeAccept(&input_num) != 0) {
      RTC_InputTimeError();
      continue;
    }

    const rtc_input_check_t check = RTC_InputTimeChkRange(item, input_num);
    if (check == RTC_INPUT_IN_RANGE) {
      RTC_InputTimeStore(item, time, input_num, RTC_ENABLE);
    } else if (check == RTC_INPUT_SKIP) {
      RTC_InputTimeStore(item, time, 0, RTC_DISABLE);
    } else {
      RTC_InputTimeError();
      continue;
    }
    item++;
  }
}

static void RTC_InputTimeDisp(uint32_t time_item) {
  if (time_item < RTC_ITEM_TOTAL) {
    printf("%s", rtc_display_input_item[time_item]);
  }
}

/* One answer line. Without a console there is nothing left to do: the
 * command never completes. An answer longer than the buffer is an input
 * error, whatever its head holds. */
static int32_t RTC_InputTimeAccept(int32_t *input_num) {
  char_t input_str[RTC_INPUT_STR_SIZE];
  bool_t too_long = 0;

  if (gets_bounded(input_str, sizeof input_str, &too_long) == nullptr) {
    printf("error: gets error\n");
    for (;;) {
      __asm__ volatile("");
    }
  }
  if (too_long != 0) {
    *input_num = 0;
    return -1;
  }
  return RTC_ConvStrToNum(input_str, input_num);
}

/* A signed decimal number after leading spaces; what follows the digits is
 * ignored. Returns -1 (and 0 in *num) when there is no digit. A value beyond
 * the 32-bit range stays at its largest magnitude, which no item accepts. */
static int32_t RTC_ConvStrToNum(const char_t *str, int32_t *num) {
  int32_t result = -1;
  int32_t value = 0;
  int32_t sign = 1;
  const char_t *p = str;

  *num = 0;

  while (*p == ' ') {
    p++;
  }
  if (*p == '-') {
    sign = -1;
    p++;
  } else if (*p == '+') {
    p++;
  }

  while ((*p >= '0') && (*p <= '9')) {
    const int32_t digit = static_cast<int32_t>(*p - '0');
    if (value > ((INT32_MAX - digit) / 10)) {
      value = INT32_MAX;
    } else {
      value = (value * 10) + digit;
    }
    result = 0;
    p++;
  }

  if (result == 0) {
    *num = value * sign;
  }
  return result;
}

static rtc_input_check_t RTC_InputTimeChkRange(uint32_t time_item, int32_t input_num) {
  if (time_item >= RTC_ITEM_TOTAL) {
    return RTC_INPUT_INVALID;
  }
  if ((input_num >= rtc_input_range[time_item][RTC_INPUT_RANGE_MIN]) &&
      (input_num <= rtc_input_range[time_item][RTC_INPUT_RANGE_MAX])) {
    return RTC_INPUT_IN_RANGE;
  }
  if (input_num == RTC_INPUT_SKIP_VALUE) {
    return RTC_INPUT_SKIP;
  }
  return RTC_INPUT_INVALID;
}

static void RTC_InputTimeStore(uint32_t time_item, rtc_time_t *time, int32_t input_num,
                               uint8_t enable) {
  const uint8_t value_8 = static_cast<uint8_t>(input_num);

  switch (time_item) {
    case RTC_ITEM_WEEK:
      time->week.value = value_8;
      time->week.enable = enable;
      break;
    case RTC_ITEM_MONTH:
      time->month.value = value_8;
      time->month.enable = enable;
      break;
    case RTC_ITEM_DAY:
      time->day.value = value_8;
      time->day.enable = enable;
      break;
    case RTC_ITEM_YEAR:
      time->year.value = static_cast<uint16_t>(input_num);
      time->year.enable = enable;
      break;
    case RTC_ITEM_HOUR:
      time->hour.value = value_8;
      time->hour.enable = enable;
      break;
    case RTC_ITEM_MINUTE:
      time->minute.value = value_8;
      time->minute.enable = enable;
      break;
    case RTC_ITEM_SECOND:
      time->second.value = value_8;
      time->second.enable = enable;
      break;
    default:
      break;
  }
}

static void RTC_InputTimeError(void) {
  printf("error: input error\n");
  printf("\n");
}

static void RTC_DisplayTime(const rtc_time_t *time) {
  const char_t *week = rtc_display_unknown;
  if (time->week.value < RTC_WK_TOTAL) {
    week = rtc_display_week[time->week.value];
  }
  const char_t *month = rtc_display_unknown;
  if ((time->month.value >= 1U) && (time->month.value <= RTC_MONTH_TOTAL)) {
    month = rtc_display_month[time->month.value - 1U];
  }

  printf("------------------------------\n");
  printf("%4s %4s %2d, %4d at %02d:%02d:%02d\n", week, month,
         static_cast<int_t>(time->day.value), static_cast<int_t>(time->year.value),
         static_cast<int_t>(time->hour.value), static_cast<int_t>(time->minute.value),
         static_cast<int_t>(time->second.value));
  printf("------------------------------\n");
  printf("\n");
}

static void RTC_DisplayCurrentTime(void) {
  rtc_time_t time = {};
  time.second.enable = RTC_ENABLE;
  time.minute.enable = RTC_ENABLE;
  time.hour.enable = RTC_ENABLE;
  time.week.enable = RTC_ENABLE;
  time.day.enable = RTC_ENABLE;
  time.month.enable = RTC_ENABLE;
  time.year.enable = RTC_ENABLE;

  if (V_RTC_GetCnt(&time) == 0) {
    RTC_DisplayTime(&time);
  } else {
    printf("error: Failure in V_RTC_GetCnt\n");
    printf("\n");
  }
}

/* Whether every field lies in the range that the driver accepts; the entry's
 * ranges are the driver's. */
static bool RTC_TimeInRange(const rtc_time_t *time) {
  const int32_t values[RTC_ITEM_TOTAL] = {
      time->week.value,   time->month.value,  time->day.value,    time->year.value,
      time->hour.value,   time->minute.value, time->second.value,
  };
  for (uint32_t item = 0U; item < RTC_ITEM_TOTAL; item++) {
    if (RTC_InputTimeChkRange(item, values[item]) != RTC_INPUT_IN_RANGE) {
      return false;
    }
  }
  return true;
}

extern "C" {

int32_t Sample_RTC_Init(int32_t argc, char_t **argv) {
  (void)argc;
  (void)argv;
  printf("\n");
  V_RTC_Init();
  printf("RTC initialize complete.\n");
  printf("\n");
  return COMMAND_SUCCESS;
}

int32_t Sample_RTC_SetTime(int32_t argc, char_t **argv) {
  rtc_time_t time = {};
  (void)argc;
  (void)argv;

  printf("\n");
  printf("Enter time (decimal).\n");
  printf("Enter \"-1\" to the item where you do not want to change the time.\n");
  RTC_InputTime(&time, RTC_ITEM_WEEK, RTC_ITEM_SECOND);
  printf("\n");

  /* The entry's ranges are the driver's: it cannot refuse. */
  (void)V_RTC_SetCnt(&time);

  printf("RTC time counter setting complete.\n");
  printf("\n");
  return COMMAND_SUCCESS;
}

int32_t Sample_RTC_GetTime(int32_t argc, char_t **argv) {
  (void)argc;
  (void)argv;
  printf("\n");
  RTC_DisplayCurrentTime();
  return COMMAND_SUCCESS;
}

int32_t Sample_RTC_Start(int32_t argc, char_t **argv) {
  (void)argc;
  (void)argv;
  printf("\n");
  RTC_DisplayCurrentTime();
  V_RTC_Open();
  printf("RTC time count start.\n");
  printf("\n");
  return COMMAND_SUCCESS;
}

int32_t Sample_RTC_Stop(int32_t argc, char_t **argv) {
  (void)argc;
  (void)argv;
  printf("\n");
  V_RTC_Close();
  printf("RTC time count stop.\n");
  printf("\n");
  RTC_DisplayCurrentTime();
  return COMMAND_SUCCESS;
}

int32_t Sample_RTC_DeepStandby(int32_t argc, char_t **argv) {
  rtc_time_t alarm_time = {};
  rtc_time_t time = {};
  rtc_alarm_enb_t alarm_enb = {};
  (void)argc;
  (void)argv;

  printf("\n");
  printf("Transit to deep standby mode.\n");
  printf("Enter time to cancel deep standby mode (decimal).\n");
  printf("Enter \"-1\" to the item where you set current time.\n");
  RTC_InputTime(&alarm_time, RTC_ITEM_HOUR, RTC_ITEM_MINUTE);
  printf("\n");

  if ((alarm_time.minute.enable != RTC_ENABLE) && (alarm_time.hour.enable != RTC_ENABLE)) {
    return COMMAND_ERROR;
  }

  time.second.enable = RTC_ENABLE;
  time.minute.enable = RTC_ENABLE;
  time.hour.enable = RTC_ENABLE;
  time.week.enable = RTC_ENABLE;
  time.day.enable = RTC_ENABLE;
  time.month.enable = RTC_ENABLE;
  time.year.enable = RTC_ENABLE;
  if (V_RTC_GetCnt(&time) != 0) {
    return COMMAND_ERROR;
  }

  /* Only a reset would end a standby whose alarm can never match: refuse
   * counters the alarm registers cannot take, and a stopped count. */
  if (!RTC_TimeInRange(&time)) {
    printf("error: RTC counters out of range, set the time with 2 first\n");
    printf("\n");
    return COMMAND_ERROR;
  }
  if (VXC_IO_RegRead_8(&RTC_CONTROL2, RTC_CONTROL2_START_SHIFT, RTC_CONTROL2_START) == 0U) {
    printf("error: RTC count is stopped, start it with 4 first\n");
    printf("\n");
    return COMMAND_ERROR;
  }

  printf("Transit to deep standby mode at..\n");
  RTC_DisplayTime(&time);

  time.second.value = 0U;
  if (alarm_time.minute.enable == RTC_ENABLE) {
    time.minute.value = alarm_time.minute.value;
  }
  if (alarm_time.hour.enable == RTC_ENABLE) {
    time.hour.value = alarm_time.hour.value;
  }
  alarm_enb.second = RTC_ENABLE;
  alarm_enb.minute = RTC_ENABLE;
  alarm_enb.hour = RTC_ENABLE;
  alarm_enb.week = RTC_DISABLE;
  alarm_enb.day = RTC_DISABLE;
  alarm_enb.month = RTC_DISABLE;
  alarm_enb.year = RTC_DISABLE;

  if (V_RTC_SetAlarm(&time, &alarm_enb) != 0) {
    printf("error: Failure in V_RTC_SetAlarm\n");
    printf("\n");
    return COMMAND_ERROR;
  }

  printf("Deep standby mode will be canceled at %02d:%02d:00.\n",
         static_cast<int_t>(time.hour.value), static_cast<int_t>(time.minute.value));
  printf("\n");
  printf("\n");

  (void)V_RTC_GetAlarm(&time, &alarm_enb);

  Sample_RTC_TransitionDeepStandby();
  return COMMAND_ERROR;
}

}  /* extern "C" */
