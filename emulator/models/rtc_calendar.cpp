#include "models/rtc_calendar.h"

#include <algorithm>

namespace vxc5l {

namespace {

constexpr int kSecondsPerDay = 86400;
// Day steps after which every day-level counter has been rewritten with a
// valid value, whatever it held: a year carry comes within 12 month carries.
constexpr std::uint64_t kNormaliseDays = 430;

bool at_midnight(const RtcCounters& c) {
  return c.second == 0 && c.minute == 0 && c.hour == 0;
}

// The carry out of 23:59:59.
void step_day(RtcCounters& c) {
  const int week = from_bcd(c.week);
  c.week = static_cast<std::uint8_t>(week >= 6 ? 0 : week + 1);
  const int day = from_bcd(c.day);
  const int month = from_bcd(c.month);
  const int year = from_bcd(c.year);
  if (day < days_in_month(month, year)) {
    c.day = static_cast<std::uint8_t>(to_bcd(day + 1));
    return;
  }
  c.day = 0x01;
  if (month < 12) {
    c.month = static_cast<std::uint8_t>(to_bcd(month + 1));
    return;
  }
  c.month = 0x01;
  c.year = year >= 9999 ? 0 : to_bcd(year + 1);
}

bool canonical(std::uint32_t raw, int min, int max) {
  const int v = from_bcd(raw);
  return v >= min && v <= max && to_bcd(v) == raw;
}

// Day-level counters that the cycle of kRtcCycleDays applies to.
bool day_level_canonical(const RtcCounters& c) {
  return canonical(c.week, 0, 6) && canonical(c.month, 1, 12) && canonical(c.year, 0, 9999) &&
         canonical(c.day, 1, days_in_month(from_bcd(c.month), from_bcd(c.year)));
}

bool enabled(std::uint8_t reg) {
  return (reg & kAlarmEnable) != 0;
}

bool field_matches(std::uint8_t counter, std::uint8_t alarm, std::uint8_t mask) {
  return !enabled(alarm) || counter == (alarm & mask);
}

bool day_fields_match(const RtcCounters& c, const RtcAlarm& a) {
  return field_matches(c.week, a.week, kAlarmWeekMask) &&
         field_matches(c.day, a.day, kAlarmDayMask) &&
         field_matches(c.month, a.month, kAlarmMonthMask) && (!a.year_enabled || c.year == a.year);
}

// The first second of a day, at or after `from`, whose valid time of day
// matches the time fields of the alarm.
std::optional<int> earliest_time_of_day(const RtcAlarm& a, int from) {
  for (int t = from; t < kSecondsPerDay; ++t) {
    const auto hour = static_cast<std::uint8_t>(to_bcd(t / 3600));
    const auto minute = static_cast<std::uint8_t>(to_bcd(t / 60 % 60));
    const auto second = static_cast<std::uint8_t>(to_bcd(t % 60));
    if (field_matches(hour, a.hour, kAlarmHourMask) &&
        field_matches(minute, a.minute, kAlarmMinuteMask) &&
        field_matches(second, a.second, kAlarmSecondMask))
      return t;
  }
  return std::nullopt;
}

// Whether valid day-level counters can ever match the alarm's day-level
// fields; only for counters that have been normalised.
bool day_fields_possible(const RtcAlarm& a) {
  const int day = from_bcd(a.day & kAlarmDayMask);
  const int month = from_bcd(a.month & kAlarmMonthMask);
  if (enabled(a.week) && !canonical(a.week & kAlarmWeekMask, 0, 6)) return false;
  if (enabled(a.day) && !canonical(a.day & kAlarmDayMask, 1, 31)) return false;
  if (enabled(a.month) && !canonical(a.month & kAlarmMonthMask, 1, 12)) return false;
  if (a.year_enabled && !canonical(a.year, 0, 9999)) return false;
  if (enabled(a.day) && enabled(a.month)) {
    const int longest = a.year_enabled ? days_in_month(month, from_bcd(a.year))
                                       : (month == 2 ? 29 : days_in_month(month, 0));
    if (day > longest) return false;
  }
  return true;
}

}  // namespace

int days_in_month(int month, int year) {
  switch (month) {
    case 2:
      return is_leap_year(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

int day_of_week(int year, int month, int day) {
  // Days since 0000-03-01 in the proleptic Gregorian calendar; that day was a
  // Wednesday.
  const int y = month <= 2 ? year - 1 : year;
  const int era_year = y + 400;  // keeps year 0's January and February positive
  const int m = month <= 2 ? month + 9 : month - 3;
  const long days = 365L * era_year + era_year / 4 - era_year / 100 + era_year / 400 +
                    (153 * m + 2) / 5 + day - 1;
  // 400 Gregorian years are 146097 days, a multiple of 7: the shift by 400
  // years leaves the day of the week alone.
  return static_cast<int>((days + 3) % 7);
}

int from_bcd(std::uint32_t bcd) {
  return static_cast<int>(((bcd >> 12) & 0xF) * 1000 + ((bcd >> 8) & 0xF) * 100 +
                          ((bcd >> 4) & 0xF) * 10 + (bcd & 0xF));
}

std::uint16_t to_bcd(int value) {
  const auto v = static_cast<unsigned>(value);
  return static_cast<std::uint16_t>((v / 1000 % 10) << 12 | (v / 100 % 10) << 8 |
                                    (v / 10 % 10) << 4 | v % 10);
}

void rtc_tick(RtcCounters& c) {
  const int second = from_bcd(c.second);
  if (second < 59) {
    c.second = static_cast<std::uint8_t>(to_bcd(second + 1));
    return;
  }
  c.second = 0;
  const int minute = from_bcd(c.minute);
  if (minute < 59) {
    c.minute = static_cast<std::uint8_t>(to_bcd(minute + 1));
    return;
  }
  c.minute = 0;
  const int hour = from_bcd(c.hour);
  if (hour < 23) {
    c.hour = static_cast<std::uint8_t>(to_bcd(hour + 1));
    return;
  }
  c.hour = 0;
  step_day(c);
}

void rtc_advance(RtcCounters& c, std::uint64_t seconds) {
  while (seconds > 0 && !at_midnight(c)) {
    rtc_tick(c);
    --seconds;
  }
  // From midnight, a day of ticks is one day carry.
  std::uint64_t days = seconds / kSecondsPerDay;
  seconds %= kSecondsPerDay;
  const std::uint64_t first = std::min(days, kNormaliseDays);
  for (std::uint64_t i = 0; i < first; ++i) step_day(c);
  days -= first;
  if (day_level_canonical(c)) days %= kRtcCycleDays;
  for (std::uint64_t i = 0; i < days; ++i) step_day(c);
  for (std::uint64_t i = 0; i < seconds; ++i) rtc_tick(c);
}

bool rtc_alarm_any_enabled(const RtcAlarm& a) {
  return enabled(a.second) || enabled(a.minute) || enabled(a.hour) || enabled(a.week) ||
         enabled(a.day) || enabled(a.month) || a.year_enabled;
}

bool rtc_alarm_matches(const RtcCounters& c, const RtcAlarm& a) {
  return rtc_alarm_any_enabled(a) && field_matches(c.second, a.second, kAlarmSecondMask) &&
         field_matches(c.minute, a.minute, kAlarmMinuteMask) &&
         field_matches(c.hour, a.hour, kAlarmHourMask) && day_fields_match(c, a);
}

std::optional<std::uint64_t> rtc_ticks_until_alarm(RtcCounters c, const RtcAlarm& a) {
  if (!rtc_alarm_any_enabled(a)) return std::nullopt;
  // Tick by tick up to a midnight: odd time-of-day counters match here or never.
  std::uint64_t ticks = 0;
  while (!at_midnight(c)) {
    rtc_tick(c);
    ++ticks;
    if (rtc_alarm_matches(c, a)) return ticks;
  }
  // From here on the time of day is valid and every day the same. Midnight of
  // the first day is now or was checked above, hence the later start there.
  const std::optional<int> first_day = earliest_time_of_day(a, 1);
  const std::optional<int> other_days = earliest_time_of_day(a, 0);
  if (!other_days) return std::nullopt;
  for (std::uint64_t d = 0; d <= kRtcCycleDays + kNormaliseDays; ++d) {
    // Spares the walk through a whole cycle for the dates that never come.
    if (d == kNormaliseDays && !day_fields_possible(a)) return std::nullopt;
    if (day_fields_match(c, a)) {
      if (d > 0) return ticks + d * kSecondsPerDay + static_cast<std::uint64_t>(*other_days);
      if (first_day) return ticks + static_cast<std::uint64_t>(*first_day);
    }
    step_day(c);
  }
  return std::nullopt;
}

}  // namespace vxc5l
