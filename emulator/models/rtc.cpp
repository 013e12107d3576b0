/*
 * Keeps a BCD calendar clock in the register values and moves it on by one second per tick event
 * in virtual time. While the run bit of control 2 is set, one kTickEvent is pending; on_event()
 * steps the counters, raises the flags, calls the alarm listeners on a match and schedules the
 * next tick. state_.next_tick holds the time of the pending tick and is also the base for
 * predicting the alarm. Code that writes through stored() bypasses the register hooks, so it has
 * to start or cancel the tick itself. The free functions at the end check, parse and format dates
 * and times.
 */
#include "models/rtc.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <utility>

namespace vxc5l {

namespace {

// The casts to one byte need values of at most two digits: 59 becomes 0x59. The year takes four
// digits in 16 bits, so 2024 becomes 0x2024.
RtcCounters to_counters(const RtcDateTime& dt) {
  RtcCounters c;
  c.second = static_cast<std::uint8_t>(to_bcd(dt.second));
  c.minute = static_cast<std::uint8_t>(to_bcd(dt.minute));
  c.hour = static_cast<std::uint8_t>(to_bcd(dt.hour));
  c.week = static_cast<std::uint8_t>(to_bcd(dt.week));
  c.day = static_cast<std::uint8_t>(to_bcd(dt.day));
  c.month = static_cast<std::uint8_t>(to_bcd(dt.month));
  c.year = to_bcd(dt.year);
  return c;
}

constexpr std::uint8_t kFlags = RtcModel::kAlarmFlag | RtcModel::kCarryFlag;

}  // namespace

// The counters replace the normal store with counter_write(), which may drop a value. Control 2
// uses the changed hook, which also runs for poke(), so set_running() starts and stops the tick
// just as a firmware write does.
const RegisterTable<RtcModel>& RtcModel::table() {
  // The names the RTC driver gives them.
  constexpr auto kCounter = &RtcModel::counter_write;
  static const RegisterTable<RtcModel> t(
      "rtc",
      {
          {.name = "RTC_SECOND_COUNTER", .addr = kSecondCounter, .width = 1, .set = kCounter},
          {.name = "RTC_MINUTE_COUNTER", .addr = kMinuteCounter, .width = 1, .set = kCounter},
          {.name = "RTC_HOUR_COUNTER", .addr = kHourCounter, .width = 1, .set = kCounter},
          {.name = "RTC_WEEK_COUNTER", .addr = kWeekCounter, .width = 1, .set = kCounter},
          {.name = "RTC_DAY_COUNTER", .addr = kDayCounter, .width = 1, .set = kCounter},
          {.name = "RTC_MONTH_COUNTER", .addr = kMonthCounter, .width = 1, .set = kCounter},
          {.name = "RTC_YEAR_COUNTER", .addr = kYearCounter, .width = 2, .set = kCounter},
          {.name = "RTC_SECOND_ALARM", .addr = kSecondAlarm, .width = 1},
          {.name = "RTC_MINUTE_ALARM", .addr = kMinuteAlarm, .width = 1},
          {.name = "RTC_HOUR_ALARM", .addr = kHourAlarm, .width = 1},
          {.name = "RTC_WEEK_ALARM", .addr = kWeekAlarm, .width = 1},
          {.name = "RTC_DAY_ALARM", .addr = kDayAlarm, .width = 1},
          {.name = "RTC_MONTH_ALARM", .addr = kMonthAlarm, .width = 1},
          {.name = "RTC_CONTROL1",
           .addr = kControl1,
           .width = 1,
           .access = RegAccess::kFlagsZero,
           .flags = kFlags},
          {.name = "RTC_CONTROL2",
           .addr = kControl2,
           .width = 1,
           .changed = &RtcModel::control2_changed},
          {.name = "RTC_YEAR_ALARM", .addr = kYearAlarm, .width = 2},
          {.name = "RTC_CONTROL3", .addr = kControl3, .width = 1},
          {.name = "RTC_CONTROL5", .addr = kControl5, .width = 1},
      });
  return t;
}

RtcModel::RtcModel(DeviceContext& context) : Base(context) {}

std::vector<Window> RtcModel::windows() const {
  return {{kBase, 0x28}};
}

// Reads six registers placed 2 bytes apart from `first`, in the order second, minute, hour, week,
// day, month. The counter and alarm blocks both depend on this spacing and order.
std::array<std::uint8_t, 6> RtcModel::fields(std::uint32_t first) const {
  std::array<std::uint8_t, 6> f{};
  for (std::uint32_t i = 0; i < f.size(); ++i)
    f[i] = static_cast<std::uint8_t>(stored(first + 2 * i));
  return f;
}

RtcCounters RtcModel::counter_registers() const {
  const auto f = fields(kSecondCounter);
  return {f[0], f[1], f[2], f[3], f[4], f[5], static_cast<std::uint16_t>(stored(kYearCounter))};
}

// Writes past counter_write(), so it works while the clock runs and without the write enable. The
// flags and the pending tick stay as they are.
void RtcModel::set_counter_registers(const RtcCounters& c) {
  const std::uint8_t f[] = {c.second, c.minute, c.hour, c.week, c.day, c.month};
  for (std::uint32_t i = 0; i < std::size(f); ++i) stored(kSecondCounter + 2 * i) = f[i];
  stored(kYearCounter) = c.year;
}

RtcAlarm RtcModel::alarm_registers() const {
  const auto f = fields(kSecondAlarm);
  return {f[0],
          f[1],
          f[2],
          f[3],
          f[4],
          f[5],
          static_cast<std::uint16_t>(stored(kYearAlarm)),
          (stored(kControl3) & kAlarmEnable) != 0};
}

RtcModel::Registers RtcModel::registers() const {
  Registers r;
  r.counters = counter_registers();
  r.alarm = alarm_registers();
  // set_registers() does not read this field; control 3 travels in control[2].
  r.alarm.year_enabled = false;
  r.control = {
      static_cast<std::uint8_t>(stored(kControl1)), static_cast<std::uint8_t>(stored(kControl2)),
      static_cast<std::uint8_t>(stored(kControl3)), static_cast<std::uint8_t>(stored(kControl5))};
  return r;
}

void RtcModel::set_registers(const Registers& r) {
  board_.cancel(*this, kTickEvent);
  // A fresh State has empty register vectors, so reset_registers() must run before the first
  // stored() below.
  state_ = State{};
  reset_registers();
  set_counter_registers(r.counters);
  const std::uint8_t alarm[] = {r.alarm.second, r.alarm.minute, r.alarm.hour,
                                r.alarm.week,   r.alarm.day,    r.alarm.month};
  for (std::uint32_t i = 0; i < std::size(alarm); ++i) stored(kSecondAlarm + 2 * i) = alarm[i];
  stored(kYearAlarm) = r.alarm.year;
  stored(kControl1) = r.control[0];
  stored(kControl2) = r.control[1];
  stored(kControl3) = r.control[2];
  stored(kControl5) = r.control[3];
  // The stores above did not call control2_changed(), so the tick is armed here, a full second
  // ahead.
  if (running()) start_count();
}

// Runs before the value is taken, so the very read that triggers a forced carry already sees the
// flag. Reads are numbered from 0, and peek() does not count as one.
void RtcModel::before_access(const RegisterRef& ref, AccessKind kind) {
  if (kind != AccessKind::kRead || ref.addr != kControl1) return;
  const long long index = forced_carry_.reads++;
  if (index >= forced_carry_.first && index <= forced_carry_.last) carry_now(forced_carry_.step);
}

void RtcModel::counter_write(const RegisterRef& ref, std::uint32_t value) {
  // The chip takes counter values only while stopped and write-enabled.
  if (running() || (stored(kControl2) & kCounterWriteEnable) == 0) {
    ++state_.ignored_counter_writes;
    return;
  }
  // The set hook bypasses the width cut of the normal store, so it is done here: two bytes for the
  // year, one for the others.
  stored(ref) = value & regtable::width_mask(ref.addr == kYearCounter ? 2 : 1);
}

// Compares the run bit with the pending tick instead of the old register value. Writing the run
// bit again while the clock runs therefore does not restart the current second. Stopping drops the
// part of the second already elapsed, and the next start waits a whole one.
void RtcModel::control2_changed(const RegisterRef&) {
  const bool counting = board_.scheduled(*this, kTickEvent);
  if (running() && !counting) {
    start_count();
  } else if (!running() && counting) {
    board_.cancel(*this, kTickEvent);
  }
}

void RtcModel::start_count() {
  state_.next_tick = board_.now() + kSecond;
  board_.schedule(*this, kTickEvent, state_.next_tick);
}

void RtcModel::reset(ResetKind kind) {
  forced_carry_ = {};
  if (kind == ResetKind::kDeepStandbyWake) {
    // The chip keeps counting through deep standby: only re-arm the tick if
    // the board dropped it with the other models' events.
    if (running() && !board_.scheduled(*this, kTickEvent)) {
      // A tick that fell due in the meantime is set to the present, never to a time already past.
      state_.next_tick = std::max(state_.next_tick, board_.now());
      board_.schedule(*this, kTickEvent, state_.next_tick);
    }
    return;
  }
  board_.cancel(*this, kTickEvent);
  switch (power_on_.kind) {
    case RtcPowerOn::kZeroStopped:
      state_ = State{};
      reset_registers();
      break;
    case RtcPowerOn::kDateTime:
      state_ = State{};
      reset_registers();
      set_counter_registers(to_counters(power_on_.date_time));
      // Written through stored(), which arms nothing; the check at the end of reset() starts the
      // count.
      stored(kControl2) = power_on_.running ? kRun : 0;
      break;
    // The registers keep their content, including the run bit, so a clock that was running goes on
    // from the same time with a fresh second.
    case RtcPowerOn::kBattery:
      break;
  }
  state_.ignored_counter_writes = 0;
  if (running()) start_count();
}

void RtcModel::step() {
  RtcCounters c = counter_registers();
  rtc_tick(c);
  set_counter_registers(c);
  // The carry flag is raised at every step, whether or not the minute changes.
  stored(kControl1) |= kCarryFlag;
  // The new counters are stored before the comparison and the calls, so a listener reads the time
  // that matched. Listeners run on each match, even if the alarm flag was still set.
  if (rtc_alarm_matches(c, alarm_registers())) {
    stored(kControl1) |= kAlarmFlag;
    for (const auto& listener : alarm_listeners_) listener();
  }
}

void RtcModel::on_event(int tag) {
  if (tag != kTickEvent || !running()) return;
  step();
  // Adds to the time this tick was due, so ticks do not drift: a clock started at time t ticks at
  // t + 1 s, t + 2 s and so on.
  state_.next_tick += kSecond;
  board_.schedule(*this, kTickEvent, state_.next_tick);
}

// With step_counters the clock gains a second out of turn, alarm check included, while next_tick
// stays put. Otherwise only the flag appears and the time stands.
void RtcModel::carry_now(bool step_counters) {
  if (step_counters) {
    step();
  } else {
    stored(kControl1) |= kCarryFlag;
  }
}

// The range is inclusive: first index 3 with count 2 affects reads 3 and 4, counted from this
// call. A count of 0 puts last below first, so no read matches. The sum is taken in long long so
// that large arguments do not overflow int.
void RtcModel::force_carry_on_reads(int first_read_index, int count, bool step_counters) {
  forced_carry_.first = first_read_index;
  forced_carry_.last = static_cast<long long>(first_read_index) + count - 1;
  forced_carry_.step = step_counters;
  forced_carry_.reads = 0;
}

bool RtcModel::running() const {
  return (stored(kControl2) & kRun) != 0;
}

void RtcModel::set_running(bool run) {
  const auto v = stored(kControl2);
  poke(kControl2, run ? (v | kRun) : (v & ~std::uint32_t{kRun}));
}

RtcDateTime RtcModel::counters() const {
  const RtcCounters c = counter_registers();
  return {from_bcd(c.year), from_bcd(c.month),  from_bcd(c.day),   from_bcd(c.week),
          from_bcd(c.hour), from_bcd(c.minute), from_bcd(c.second)};
}

// Checks only that the digits fit, so month 13 or day 0 is accepted here, unlike in
// set_power_on_state(). A bad value throws before any counter is changed.
void RtcModel::set_counters(const RtcDateTime& dt) {
  const auto two_digits = [](int v) { return v >= 0 && v <= 99; };
  if (!two_digits(dt.second) || !two_digits(dt.minute) || !two_digits(dt.hour) ||
      !two_digits(dt.week) || !two_digits(dt.day) || !two_digits(dt.month) || dt.year < 0 ||
      dt.year > 9999)
    throw std::invalid_argument("rtc: counters cannot hold " + format_rtc_date_time(dt));
  set_counter_registers(to_counters(dt));
}

// Only records the choice; the counters change at the next reset other than a wake from deep
// standby.
void RtcModel::set_power_on_state(const RtcDateTime& dt, bool run) {
  if (!valid_rtc_date_time(dt))
    throw std::invalid_argument("rtc: not a valid power-on date and time: " +
                                format_rtc_date_time(dt));
  power_on_ = {RtcPowerOn::kDateTime, dt, run};
}

void RtcModel::set_power_on_zero() {
  power_on_ = {};
}

void RtcModel::keep_on_battery() {
  power_on_.kind = RtcPowerOn::kBattery;
}

std::optional<Picos> RtcModel::next_alarm_time() const {
  if (!running()) return std::nullopt;
  const auto ticks = rtc_ticks_until_alarm(counter_registers(), alarm_registers());
  // The first tick comes at next_tick itself, so n ticks end at next_tick + (n - 1) s: with
  // next_tick at 5 s, an alarm 3 ticks away comes at 7 s. The division tests the range before the
  // multiplication could overflow Picos.
  if (!ticks || *ticks - 1 > (std::numeric_limits<Picos>::max() - state_.next_tick) / kSecond)
    return std::nullopt;
  return state_.next_tick + (*ticks - 1) * kSecond;
}

void RtcModel::add_alarm_listener(std::function<void()> listener) {
  alarm_listeners_.push_back(std::move(listener));
}

// The month is checked before the day, so days_in_month() gets only 1 to 12. The weekday needs to
// be in range but is not compared with the date.
bool valid_rtc_date_time(const RtcDateTime& dt) {
  return dt.year >= 0 && dt.year <= 9999 && dt.month >= 1 && dt.month <= 12 && dt.day >= 1 &&
         dt.day <= days_in_month(dt.month, dt.year) && dt.week >= 0 && dt.week <= 6 &&
         dt.hour >= 0 && dt.hour <= 23 && dt.minute >= 0 && dt.minute <= 59 && dt.second >= 0 &&
         dt.second <= 59;
}

std::optional<RtcDateTime> parse_rtc_date_time(std::string_view text, std::string* error) {
  const auto fail = [&](std::string reason) -> std::optional<RtcDateTime> {
    if (error) *error = std::move(reason);
    return std::nullopt;
  };
  constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:dd";
  bool shaped = text.size() == kPattern.size();
  // The loop condition stops at the first mismatch and keeps a text of the wrong length from being
  // indexed at all.
  for (std::size_t i = 0; shaped && i < kPattern.size(); ++i)
    shaped = kPattern[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kPattern[i];
  if (!shaped)
    return fail("date and time \"" + std::string(text) + "\" is not YYYY-MM-DDTHH:MM:SS");
  const auto num = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    // Needs no digit check, since the pattern already guaranteed digits: "07" gives 0 * 10 + 0,
    // then 0 * 10 + 7.
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  RtcDateTime dt;
  dt.year = num(0, 4);
  dt.month = num(5, 2);
  dt.day = num(8, 2);
  dt.hour = num(11, 2);
  dt.minute = num(14, 2);
  dt.second = num(17, 2);
  if (dt.month < 1 || dt.month > 12)
    return fail("month out of range in \"" + std::string(text) + "\"");
  if (dt.day < 1 || dt.day > days_in_month(dt.month, dt.year))
    return fail("day out of range in \"" + std::string(text) + "\"");
  // Two digits cannot be negative, so the upper bounds are enough.
  if (dt.hour > 23 || dt.minute > 59 || dt.second > 59)
    return fail("time out of range in \"" + std::string(text) + "\"");
  // The text carries no weekday, so it is derived from the date, which must have passed the checks
  // above.
  dt.week = day_of_week(dt.year, dt.month, dt.day);
  return dt;
}

std::string format_rtc_date_time(const RtcDateTime& dt) {
  char buf[64];
  // Also prints values that failed a check, for the error messages. Wide numbers may exceed the
  // buffer, in which case snprintf cuts the text. The weekday is left out.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", dt.year, dt.month, dt.day,
                dt.hour, dt.minute, dt.second);
  return buf;
}

RtcDateTime host_local_date_time() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  RtcDateTime dt;
  // std::tm counts years from 1900 and months from 0.
  dt.year = tm.tm_year + 1900;
  dt.month = tm.tm_mon + 1;
  dt.day = tm.tm_mday;
  dt.week = tm.tm_wday;
  dt.hour = tm.tm_hour;
  dt.minute = tm.tm_min;
  // tm_sec may be 60 in a leap second, which valid_rtc_date_time() would reject.
  dt.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  return dt;
}

}  // namespace vxc5l
