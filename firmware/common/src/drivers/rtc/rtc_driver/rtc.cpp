/* RTC driver: argument checks, BCD conversion and the register sequences of
 * the calendar counters, the run control and the alarm.
 *
 * Every argument check runs before the first register access, so a rejected
 * call leaves the RTC untouched. Only the fields whose enable flag is
 * RTC_ENABLE are converted, written or read. */
#include "devdrv_rtc.h"

#include "vxc_io_regrw.h"

namespace {

// Every int32_t function here returns one of these two codes, so a caller can't tell a rejected
// argument from a read that kept meeting a carry.
constexpr int32_t RTC_OK = 0;
constexpr int32_t RTC_ERR = -1;

// Inclusive limits on the plain integers the caller passes, applied before the BCD conversion.
// They are 16 bits wide so that the 8-bit fields and the year compare the same way.
constexpr uint16_t RTC_SECOND_MAX = 59U;
constexpr uint16_t RTC_MINUTE_MAX = 59U;
constexpr uint16_t RTC_HOUR_MAX = 23U;
// Day and month start at 1, so an enabled field left at zero is rejected, while zero is valid for
// the other fields.
constexpr uint16_t RTC_DAY_MIN = 1U;
constexpr uint16_t RTC_DAY_MAX = 31U;
constexpr uint16_t RTC_MONTH_MIN = 1U;
constexpr uint16_t RTC_MONTH_MAX = 12U;
constexpr uint16_t RTC_YEAR_MAX = 9999U;

}  // namespace

// Accepts 0 and 1 only. A flag of 2 or more, as an uninitialised record may hold, makes the whole
// call fail instead of counting as enabled or disabled.
static bool RTC_FlagValid(uint8_t flag) { return flag <= RTC_ENABLE; }

static bool RTC_IsEnabled(uint8_t flag) { return flag == RTC_ENABLE; }

// First check of the four record functions, reads included, since the flags are input even where
// the values are output. The pointer is dereferenced at once and must not be null.
static int32_t RTC_CheckArgTimeEnable(const rtc_time_t *time) {
  if (!RTC_FlagValid(time->second.enable) || !RTC_FlagValid(time->minute.enable) ||
      !RTC_FlagValid(time->hour.enable) || !RTC_FlagValid(time->week.enable) ||
      !RTC_FlagValid(time->day.enable) || !RTC_FlagValid(time->month.enable) ||
      !RTC_FlagValid(time->year.enable)) {
    return RTC_ERR;
  }
  return RTC_OK;
}

// Checks the values of enabled fields only; a disabled field may hold anything. Expects the flags
// to have passed RTC_CheckArgTimeEnable.
static int32_t RTC_CheckArgTimeValue(const rtc_time_t *time) {
  /* Each field on its own: no calendar check across fields. */
  if (RTC_IsEnabled(time->second.enable) && (time->second.value > RTC_SECOND_MAX)) {
    return RTC_ERR;
  }
  if (RTC_IsEnabled(time->minute.enable) && (time->minute.value > RTC_MINUTE_MAX)) {
    return RTC_ERR;
  }
  if (RTC_IsEnabled(time->hour.enable) && (time->hour.value > RTC_HOUR_MAX)) {
    return RTC_ERR;
  }
  // RTC_WK_TOTAL is one past the last weekday, hence >= here where the other limits use >.
  if (RTC_IsEnabled(time->week.enable) && (time->week.value >= RTC_WK_TOTAL)) {
    return RTC_ERR;
  }
  if (RTC_IsEnabled(time->day.enable) &&
      ((time->day.value < RTC_DAY_MIN) || (time->day.value > RTC_DAY_MAX))) {
    return RTC_ERR;
  }
  if (RTC_IsEnabled(time->month.enable) &&
      ((time->month.value < RTC_MONTH_MIN) || (time->month.value > RTC_MONTH_MAX))) {
    return RTC_ERR;
  }
  if (RTC_IsEnabled(time->year.enable) && (time->year.value > RTC_YEAR_MAX)) {
    return RTC_ERR;
  }
  return RTC_OK;
}

// These flags are later written as the value of a one-bit register field, so they have to be
// exactly 0 or 1.
static int32_t RTC_CheckArgAlarmEnbValue(const rtc_alarm_enb_t *alarm_enb) {
  if (!RTC_FlagValid(alarm_enb->second) || !RTC_FlagValid(alarm_enb->minute) ||
      !RTC_FlagValid(alarm_enb->hour) || !RTC_FlagValid(alarm_enb->week) ||
      !RTC_FlagValid(alarm_enb->day) || !RTC_FlagValid(alarm_enb->month) ||
      !RTC_FlagValid(alarm_enb->year)) {
    return RTC_ERR;
  }
  return RTC_OK;
}

// Puts one decimal digit in each group of four bits: 2014 gives 2, 0, 1 and 4, hence 0x2014. The
// thousands digit is not reduced modulo 10, so the value must not exceed 9999; RTC_YEAR_MAX
// ensures that for the year.
static uint16_t RTC_ConvToBcd(uint16_t value) {
  const uint32_t v = value;
  const uint32_t bcd = ((v / 1000U) << 12) | (((v / 100U) % 10U) << 8) | (((v / 10U) % 10U) << 4) |
                       (v % 10U);
  return static_cast<uint16_t>(bcd);
}

static uint16_t RTC_ConvFromBcd(uint16_t bcd) {
  /* Digits are not validated: a group holding 10..15 counts with that value. */
  const uint32_t b = bcd;
  // Weighs the four groups by 1000, 100, 10 and 1, so 0x2014 gives 2014. Even 0xFFFF gives only
  // 16665, so the cast back to 16 bits loses nothing.
  const uint32_t value =
      ((b >> 12) * 1000U) + (((b >> 8) & 0x0FU) * 100U) + (((b >> 4) & 0x0FU) * 10U) + (b & 0x0FU);
  return static_cast<uint16_t>(value);
}

// Holds two digits, so 59 becomes 0x59 but 100 would become 0x00. The range checks keep the 8-bit
// fields at 59 or below.
static uint8_t RTC_ConvToBcd8(uint8_t value) {
  return static_cast<uint8_t>(RTC_ConvToBcd(value) & 0xFFU);
}

// The largest input, 0xFF, gives 165, so the result fits 8 bits even for invalid digits.
static uint8_t RTC_ConvFromBcd8(uint8_t bcd) {
  return static_cast<uint8_t>(RTC_ConvFromBcd(bcd) & 0xFFU);
}

// Fills only the values of enabled fields and never sets a flag in reg_value. Callers therefore go
// on testing the flags of time when they write the registers.
static void RTC_ConvTimeToRegValue(const rtc_time_t *time, rtc_time_t *reg_value) {
  if (RTC_IsEnabled(time->second.enable)) {
    reg_value->second.value = RTC_ConvToBcd8(time->second.value);
  }
  if (RTC_IsEnabled(time->minute.enable)) {
    reg_value->minute.value = RTC_ConvToBcd8(time->minute.value);
  }
  if (RTC_IsEnabled(time->hour.enable)) {
    reg_value->hour.value = RTC_ConvToBcd8(time->hour.value);
  }
  if (RTC_IsEnabled(time->week.enable)) {
    reg_value->week.value = RTC_ConvToBcd8(time->week.value);
  }
  if (RTC_IsEnabled(time->day.enable)) {
    reg_value->day.value = RTC_ConvToBcd8(time->day.value);
  }
  if (RTC_IsEnabled(time->month.enable)) {
    reg_value->month.value = RTC_ConvToBcd8(time->month.value);
  }
  if (RTC_IsEnabled(time->year.enable)) {
    reg_value->year.value = RTC_ConvToBcd(time->year.value);
  }
}

// The flags come from time, the caller's record, because those in reg_value are not filled in.
// Fields that are not enabled keep the value the caller had there.
static void RTC_ConvRegValueToTime(const rtc_time_t *reg_value, rtc_time_t *time) {
  if (RTC_IsEnabled(time->second.enable)) {
    time->second.value = RTC_ConvFromBcd8(reg_value->second.value);
  }
  if (RTC_IsEnabled(time->minute.enable)) {
    time->minute.value = RTC_ConvFromBcd8(reg_value->minute.value);
  }
  if (RTC_IsEnabled(time->hour.enable)) {
    time->hour.value = RTC_ConvFromBcd8(reg_value->hour.value);
  }
  if (RTC_IsEnabled(time->week.enable)) {
    time->week.value = RTC_ConvFromBcd8(reg_value->week.value);
  }
  if (RTC_IsEnabled(time->day.enable)) {
    time->day.value = RTC_ConvFromBcd8(reg_value->day.value);
  }
  if (RTC_IsEnabled(time->month.enable)) {
    time->month.value = RTC_ConvFromBcd8(reg_value->month.value);
  }
  if (RTC_IsEnabled(time->year.enable)) {
    time->year.value = RTC_ConvFromBcd(reg_value->year.value);
  }
}

extern "C" {

// The board set-up leaves the count stopped, so V_RTC_Open has to follow before the time advances.
void V_RTC_Init(void) { Userdef_RTC_Init(); }

void V_RTC_Open(void) { VXC_IO_RegWrite_8(&RTC_CONTROL2, 1U, RTC_CONTROL2_START_SHIFT, RTC_CONTROL2_START); }

// Clears the run bit alone; the counter registers are not written, so V_RTC_Open resumes from the
// values they hold.
void V_RTC_Close(void) { VXC_IO_RegWrite_8(&RTC_CONTROL2, 0U, RTC_CONTROL2_START_SHIFT, RTC_CONTROL2_START); }

// Sets the enabled counters and leaves the count running or stopped as it was found. On RTC_ERR
// nothing has been written.
int32_t V_RTC_SetCnt(const rtc_time_t *time) {
  rtc_time_t bcd_value = {};

  if (RTC_CheckArgTimeEnable(time) != RTC_OK) {
    return RTC_ERR;
  }
  if (RTC_CheckArgTimeValue(time) != RTC_OK) {
    return RTC_ERR;
  }
  RTC_ConvTimeToRegValue(time, &bcd_value);

  /* The counters take values only while the count is stopped. */
  const uint8_t start = VXC_IO_RegRead_8(&RTC_CONTROL2, RTC_CONTROL2_START_SHIFT, RTC_CONTROL2_START);
  // The earlier run state is kept in start, so that setting the time does not start a clock that
  // was stopped.
  if (start == 1U) {
    VXC_IO_RegWrite_8(&RTC_CONTROL2, 0U, RTC_CONTROL2_START_SHIFT, RTC_CONTROL2_START);
  }
  // Must come before the counter writes, as the counters take values only with this bit set.
  // Setting it on each call avoids relying on the state left by earlier code.
  VXC_IO_RegWrite_8(&RTC_CONTROL2, 1U, RTC_CONTROL2_WEN_SHIFT, RTC_CONTROL2_WEN);

  if (RTC_IsEnabled(time->second.enable)) {
    RTC_SECOND_COUNTER = bcd_value.second.value;
  }
  if (RTC_IsEnabled(time->minute.enable)) {
    RTC_MINUTE_COUNTER = bcd_value.minute.value;
  }
  if (RTC_IsEnabled(time->hour.enable)) {
    RTC_HOUR_COUNTER = bcd_value.hour.value;
  }
  if (RTC_IsEnabled(time->week.enable)) {
    RTC_WEEK_COUNTER = bcd_value.week.value;
  }
  if (RTC_IsEnabled(time->day.enable)) {
    RTC_DAY_COUNTER = bcd_value.day.value;
  }
  if (RTC_IsEnabled(time->month.enable)) {
    RTC_MONTH_COUNTER = bcd_value.month.value;
  }
  if (RTC_IsEnabled(time->year.enable)) {
    RTC_YEAR_COUNTER = bcd_value.year.value;
  }

  // Restarts only after the last counter is written, so no carry can run through a half-set time.
  if (start == 1U) {
    VXC_IO_RegWrite_8(&RTC_CONTROL2, 1U, RTC_CONTROL2_START_SHIFT, RTC_CONTROL2_START);
  }
  return RTC_OK;
}

// Reads the counters whose flags are set in time. The values are pure output, so only the flags
// are checked, and on RTC_ERR the values in time are unchanged.
int32_t V_RTC_GetCnt(rtc_time_t *time) {
  rtc_time_t bcd_value = {};

  if (RTC_CheckArgTimeEnable(time) != RTC_OK) {
    return RTC_ERR;
  }

  /* A carry during the reads may have left a torn value: read again. */
  for (int32_t count = 0; count < RTC_READ_RPEAT_COUNT; count++) {
    volatile uint8_t control1 = RTC_CONTROL1;
    /* 0 clears the carry flag, 1 leaves the alarm flag as it is. */
    RTC_CONTROL1 = static_cast<uint8_t>((control1 & static_cast<uint8_t>(~RTC_CONTROL1_CF)) | RTC_CONTROL1_AF);
    // The read back puts the clearing of the carry flag ahead of the first counter read; a carry
    // from then on shows up in the check below.
    control1 = RTC_CONTROL1;
    (void)control1;

    // Raw BCD goes to the local record first, so a torn attempt never reaches the caller and is
    // simply overwritten by the next one.
    if (RTC_IsEnabled(time->second.enable)) {
      bcd_value.second.value = RTC_SECOND_COUNTER;
    }
    if (RTC_IsEnabled(time->minute.enable)) {
      bcd_value.minute.value = RTC_MINUTE_COUNTER;
    }
    if (RTC_IsEnabled(time->hour.enable)) {
      bcd_value.hour.value = RTC_HOUR_COUNTER;
    }
    if (RTC_IsEnabled(time->week.enable)) {
      bcd_value.week.value = RTC_WEEK_COUNTER;
    }
    if (RTC_IsEnabled(time->day.enable)) {
      bcd_value.day.value = RTC_DAY_COUNTER;
    }
    if (RTC_IsEnabled(time->month.enable)) {
      bcd_value.month.value = RTC_MONTH_COUNTER;
    }
    if (RTC_IsEnabled(time->year.enable)) {
      bcd_value.year.value = RTC_YEAR_COUNTER;
    }

    // A flag still 0 means no carry fell between the clear and this point, so the fields belong
    // together. Without the check, a read starting at 10:59:59 could take second 59, then minute 0
    // and hour 11 after the carry, giving 11:00:59.
    if (VXC_IO_RegRead_8(&RTC_CONTROL1, RTC_CONTROL1_CF_SHIFT, RTC_CONTROL1_CF) == 0U) {
      RTC_ConvRegValueToTime(&bcd_value, time);
      return RTC_OK;
    }
  }
  // Reached when a carry was seen on each of the RTC_READ_RPEAT_COUNT attempts; the caller may
  // simply call again.
  return RTC_ERR;
}

// The flags of time choose which comparison values are replaced, while alarm_enb chooses which
// fields are compared. A field enabled only in alarm_enb is compared with the value already in its
// register.
int32_t V_RTC_SetAlarm(const rtc_time_t *time, const rtc_alarm_enb_t *alarm_enb) {
  rtc_time_t bcd_value = {};
  volatile uint8_t dummy_buf;

  if (RTC_CheckArgTimeEnable(time) != RTC_OK) {
    return RTC_ERR;
  }
  if (RTC_CheckArgTimeValue(time) != RTC_OK) {
    return RTC_ERR;
  }
  if (RTC_CheckArgAlarmEnbValue(alarm_enb) != RTC_OK) {
    return RTC_ERR;
  }
  RTC_ConvTimeToRegValue(time, &bcd_value);

  /* Keep the alarm interrupt off while the comparison values change. */
  const uint8_t aie = VXC_IO_RegRead_8(&RTC_CONTROL1, RTC_CONTROL1_AIE_SHIFT, RTC_CONTROL1_AIE);
  // Remembered so that the interrupt is switched back on only if it was on before; this function
  // does not turn on an interrupt it found off.
  if (aie == 1U) {
    VXC_IO_RegWrite_8(&RTC_CONTROL1, 0U, RTC_CONTROL1_AIE_SHIFT, RTC_CONTROL1_AIE);
  }

  // The value masks leave out bit 7, which holds the enable bit of the same register and is set
  // separately below.
  if (RTC_IsEnabled(time->second.enable)) {
    VXC_IO_RegWrite_8(&RTC_SECOND_ALARM, bcd_value.second.value, 0U, RTC_SECOND_ALARM_VALUE);
  }
  if (RTC_IsEnabled(time->minute.enable)) {
    VXC_IO_RegWrite_8(&RTC_MINUTE_ALARM, bcd_value.minute.value, 0U, RTC_MINUTE_ALARM_VALUE);
  }
  if (RTC_IsEnabled(time->hour.enable)) {
    VXC_IO_RegWrite_8(&RTC_HOUR_ALARM, bcd_value.hour.value, 0U, RTC_HOUR_ALARM_VALUE);
  }
  if (RTC_IsEnabled(time->week.enable)) {
    VXC_IO_RegWrite_8(&RTC_WEEK_ALARM, bcd_value.week.value, 0U, RTC_WEEK_ALARM_VALUE);
  }
  if (RTC_IsEnabled(time->day.enable)) {
    VXC_IO_RegWrite_8(&RTC_DAY_ALARM, bcd_value.day.value, 0U, RTC_DAY_ALARM_VALUE);
  }
  if (RTC_IsEnabled(time->month.enable)) {
    VXC_IO_RegWrite_8(&RTC_MONTH_ALARM, bcd_value.month.value, 0U, RTC_MONTH_ALARM_VALUE);
  }
  if (RTC_IsEnabled(time->year.enable)) {
    VXC_IO_RegWrite_16(&RTC_YEAR_ALARM, bcd_value.year.value, 0U, RTC_YEAR_ALARM_VALUE);
  }

  /* The comparisons follow alarm_enb alone, whatever the flags of time. */
  VXC_IO_RegWrite_8(&RTC_SECOND_ALARM, alarm_enb->second, RTC_AR_ENB_SHIFT, RTC_AR_ENB);
  VXC_IO_RegWrite_8(&RTC_MINUTE_ALARM, alarm_enb->minute, RTC_AR_ENB_SHIFT, RTC_AR_ENB);
  VXC_IO_RegWrite_8(&RTC_HOUR_ALARM, alarm_enb->hour, RTC_AR_ENB_SHIFT, RTC_AR_ENB);
  VXC_IO_RegWrite_8(&RTC_WEEK_ALARM, alarm_enb->week, RTC_AR_ENB_SHIFT, RTC_AR_ENB);
  VXC_IO_RegWrite_8(&RTC_DAY_ALARM, alarm_enb->day, RTC_AR_ENB_SHIFT, RTC_AR_ENB);
  VXC_IO_RegWrite_8(&RTC_MONTH_ALARM, alarm_enb->month, RTC_AR_ENB_SHIFT, RTC_AR_ENB);
  // The year value takes all 16 bits of its alarm register, so its enable bit sits in control
  // register 3.
  VXC_IO_RegWrite_8(&RTC_CONTROL3, alarm_enb->year, RTC_AR_ENB_SHIFT, RTC_AR_ENB);

  /* A match against the old setting must not count as this alarm. */
  VXC_IO_RegWrite_8(&RTC_CONTROL1, 0U, RTC_CONTROL1_AF_SHIFT, RTC_CONTROL1_AF);
  // Reads the register back after the flag is cleared, before the interrupt can be enabled again.
  dummy_buf = RTC_CONTROL1;
  (void)dummy_buf;

  // Has to stay last: with the interrupt on before the flag is cleared, a match against the old or
  // half-written setting could raise it.
  if (aie == 1U) {
    VXC_IO_RegWrite_8(&RTC_CONTROL1, 1U, RTC_CONTROL1_AIE_SHIFT, RTC_CONTROL1_AIE);
  }
  return RTC_OK;
}

// Returns the values of the fields enabled in time and all seven compare flags. The incoming
// content of alarm_enb is ignored. No retry is needed as in V_RTC_GetCnt, since alarm registers do
// not count.
int32_t V_RTC_GetAlarm(rtc_time_t *time, rtc_alarm_enb_t *alarm_enb) {
  rtc_time_t bcd_value = {};

  if (RTC_CheckArgTimeEnable(time) != RTC_OK) {
    return RTC_ERR;
  }

  // The mask strips the enable bit before conversion: a register holding 0xD9 yields 0x59, that is
  // second 59 with its comparison on.
  if (RTC_IsEnabled(time->second.enable)) {
    bcd_value.second.value = VXC_IO_RegRead_8(&RTC_SECOND_ALARM, 0U, RTC_SECOND_ALARM_VALUE);
  }
  if (RTC_IsEnabled(time->minute.enable)) {
    bcd_value.minute.value = VXC_IO_RegRead_8(&RTC_MINUTE_ALARM, 0U, RTC_MINUTE_ALARM_VALUE);
  }
  if (RTC_IsEnabled(time->hour.enable)) {
    bcd_value.hour.value = VXC_IO_RegRead_8(&RTC_HOUR_ALARM, 0U, RTC_HOUR_ALARM_VALUE);
  }
  if (RTC_IsEnabled(time->week.enable)) {
    bcd_value.week.value = VXC_IO_RegRead_8(&RTC_WEEK_ALARM, 0U, RTC_WEEK_ALARM_VALUE);
  }
  if (RTC_IsEnabled(time->day.enable)) {
    bcd_value.day.value = VXC_IO_RegRead_8(&RTC_DAY_ALARM, 0U, RTC_DAY_ALARM_VALUE);
  }
  if (RTC_IsEnabled(time->month.enable)) {
    bcd_value.month.value = VXC_IO_RegRead_8(&RTC_MONTH_ALARM, 0U, RTC_MONTH_ALARM_VALUE);
  }
  if (RTC_IsEnabled(time->year.enable)) {
    bcd_value.year.value = VXC_IO_RegRead_16(&RTC_YEAR_ALARM, 0U, RTC_YEAR_ALARM_VALUE);
  }
  RTC_ConvRegValueToTime(&bcd_value, time);

  // Bit 7 arrives shifted down to 0 or 1, the form V_RTC_SetAlarm accepts, so the flags can be
  // passed back unchanged.
  alarm_enb->second = VXC_IO_RegRead_8(&RTC_SECOND_ALARM, RTC_AR_ENB_SHIFT, RTC_AR_ENB);
  alarm_enb->minute = VXC_IO_RegRead_8(&RTC_MINUTE_ALARM, RTC_AR_ENB_SHIFT, RTC_AR_ENB);
  alarm_enb->hour = VXC_IO_RegRead_8(&RTC_HOUR_ALARM, RTC_AR_ENB_SHIFT, RTC_AR_ENB);
  alarm_enb->week = VXC_IO_RegRead_8(&RTC_WEEK_ALARM, RTC_AR_ENB_SHIFT, RTC_AR_ENB);
  alarm_enb->day = VXC_IO_RegRead_8(&RTC_DAY_ALARM, RTC_AR_ENB_SHIFT, RTC_AR_ENB);
  alarm_enb->month = VXC_IO_RegRead_8(&RTC_MONTH_ALARM, RTC_AR_ENB_SHIFT, RTC_AR_ENB);
  alarm_enb->year = VXC_IO_RegRead_8(&RTC_CONTROL3, RTC_AR_ENB_SHIFT, RTC_AR_ENB);
  return RTC_OK;
}

}  /* extern "C" */
