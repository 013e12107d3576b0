// The RTC's calendar arithmetic on its BCD counter registers, apart from the
// bus: one-second steps with the carries of a Gregorian calendar, long jumps
// over elapsed time, and the search for the next alarm match.
//
// Counting rules (what the model's counters do at each tick):
//   second, minute   a value of 59 or more goes to 0 and carries
//   hour             23 or more goes to 0 and carries into the day
//   day of week      steps 0..6 with every day carry; 6 or more goes to 0
//   day              past the month's length (31 for a month that is not 1..12)
//                    goes to 1 and carries into the month
//   month            12 or more goes to 1 and carries into the year
//   year             9999 or more goes to 0: 9999-12-31 23:59:59 is followed
//                    by 0000-01-01 00:00:00 (the year register has 4 digits)
// Leap years follow the full Gregorian rule (2000 leap, 2100 not; year 0 is
// leap). A counter holding a value that is not valid BCD is read digit by digit
// (0x1A counts as 20, as the driver decodes it) and written back as valid BCD at
// its next step; the day of week does not follow the date, it only steps.
#pragma once

#include <cstdint>
#include <optional>

namespace vxc5l {

// The counter registers as the chip holds them (BCD).
struct RtcCounters {
  std::uint8_t second = 0;
  std::uint8_t minute = 0;
  std::uint8_t hour = 0;
  std::uint8_t week = 0;
  std::uint8_t day = 0;
  std::uint8_t month = 0;
  std::uint16_t year = 0;
  bool operator==(const RtcCounters&) const = default;
};

// The alarm registers as the chip holds them: each 8-bit register carries its
// value in the low bits and the comparison enable in bit 7; the year's enable
// is bit 7 of a register of its own.
struct RtcAlarm {
  std::uint8_t second = 0;
  std::uint8_t minute = 0;
  std::uint8_t hour = 0;
  std::uint8_t week = 0;
  std::uint8_t day = 0;
  std::uint8_t month = 0;
  std::uint16_t year = 0;
  bool year_enabled = false;
  bool operator==(const RtcAlarm&) const = default;
};

// Value bits of the alarm registers.
inline constexpr std::uint8_t kAlarmSecondMask = 0x7F;
inline constexpr std::uint8_t kAlarmMinuteMask = 0x7F;
inline constexpr std::uint8_t kAlarmHourMask = 0x3F;
inline constexpr std::uint8_t kAlarmWeekMask = 0x07;
inline constexpr std::uint8_t kAlarmDayMask = 0x3F;
inline constexpr std::uint8_t kAlarmMonthMask = 0x1F;
inline constexpr std::uint8_t kAlarmEnable = 0x80;

// Days of year 0 to 9999: a multiple of 7, so counters with valid values repeat
// exactly, day of week included, after this many days.
inline constexpr std::uint32_t kRtcCycleDays = 3652425;

constexpr bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
int days_in_month(int month, int year);  // 31 for a month that is not 1..12
// 0 is Sunday. Proleptic Gregorian, for any year 0..9999.
int day_of_week(int year, int month, int day);

// Digit by digit, unvalidated; the encoding takes 0..9999.
int from_bcd(std::uint32_t bcd);
std::uint16_t to_bcd(int value);

// One second.
void rtc_tick(RtcCounters& c);
// `seconds` ticks, in time independent of how many.
void rtc_advance(RtcCounters& c, std::uint64_t seconds);

bool rtc_alarm_any_enabled(const RtcAlarm& a);
// Every enabled field equals its counter. False when no field is enabled.
bool rtc_alarm_matches(const RtcCounters& c, const RtcAlarm& a);
// The number of ticks n >= 1 after which the counters first match the alarm;
// nullopt when no field is enabled or the alarm can never match.
std::optional<std::uint64_t> rtc_ticks_until_alarm(RtcCounters c, const RtcAlarm& a);

}  // namespace vxc5l
