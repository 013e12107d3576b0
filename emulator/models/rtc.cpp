#include "models/rtc.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>

#include "board/installers.h"
#include "core/board.h"
#include "models/cpg.h"

// Battery file (the command's --rtc-file): text lines, '#' starts a comment
// line, blank lines are skipped. The first other line names the format, the
// rest are one per key, each exactly once, in any order:
//
//   vxc5l-rtc-battery 1
//   saved-utc 1718022896                       host time of the save, seconds
//                                              since 1970-01-01 UTC (decimal)
//   counters 56 34 12 01 10 06 2024            0xFCFF1002 .. 0xFCFF100E
//   alarm 80 30 87 00 00 00 0000               0xFCFF1010 .. 0xFCFF101A, 0xFCFF1020
//   control 00 0b 80 00                        0xFCFF101C 0xFCFF101E 0xFCFF1024 0xFCFF1026
//
// Register values are raw hexadecimal, without prefix: 1..2 digits for an
// 8-bit register, 1..4 for the 16-bit ones. The run state is bit 0 of
// 0xFCFF101E. The save adds a comment line with the counters in plain words.

namespace vxc5l {

namespace {

constexpr std::string_view kBatteryMagic = "vxc5l-rtc-battery";
constexpr int kBatteryVersion = 1;

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

struct RegisterInfo {
  std::uint32_t addr;
  unsigned width;
};

constexpr RegisterInfo kRegisters[] = {
    {RtcModel::kSecondCounter, 1}, {RtcModel::kMinuteCounter, 1}, {RtcModel::kHourCounter, 1},
    {RtcModel::kWeekCounter, 1},   {RtcModel::kDayCounter, 1},    {RtcModel::kMonthCounter, 1},
    {RtcModel::kYearCounter, 2},   {RtcModel::kSecondAlarm, 1},   {RtcModel::kMinuteAlarm, 1},
    {RtcModel::kHourAlarm, 1},     {RtcModel::kWeekAlarm, 1},     {RtcModel::kDayAlarm, 1},
    {RtcModel::kMonthAlarm, 1},    {RtcModel::kControl1, 1},      {RtcModel::kControl2, 1},
    {RtcModel::kYearAlarm, 2},     {RtcModel::kControl3, 1},      {RtcModel::kControl5, 1},
};

std::optional<unsigned> width_of(std::uint32_t addr) {
  for (const RegisterInfo& r : kRegisters)
    if (r.addr == addr) return r.width;
  return std::nullopt;
}

bool is_counter(std::uint32_t addr) {
  return addr >= RtcModel::kSecondCounter && addr <= RtcModel::kYearCounter;
}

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

// Splits off the next space-separated word of `line`.
std::string_view next_word(std::string_view& line) {
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = line.find_first_of(" \t");
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return word;
}

template <class T>
bool parse_number(std::string_view word, int base, T& out) {
  if (word.empty()) return false;
  const char* end = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(word.data(), end, out, base);
  return ec == std::errc() && ptr == end;
}

// `count` raw register values of the given widths (bytes) from the rest of a line.
bool parse_registers(std::string_view rest, std::span<const unsigned> widths,
                     std::span<std::uint32_t> out) {
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const std::string_view word = next_word(rest);
    std::uint32_t v = 0;
    if (word.size() > 2 * widths[i] || !parse_number(word, 16, v)) return false;
    out[i] = v;
  }
  return next_word(rest).empty();
}

}  // namespace

RtcModel::RtcModel(Board& board) : Device(board) {}

std::vector<Window> RtcModel::windows() const {
  return {{kBase, 0x28}};
}

RtcAlarm RtcModel::alarm_registers() const {
  RtcAlarm a = state_.alarm;
  a.year_enabled = (state_.control3 & kAlarmEnable) != 0;
  return a;
}

std::optional<std::uint32_t> RtcModel::peek(std::uint32_t addr) const {
  const RtcCounters& c = state_.counters;
  const RtcAlarm& a = state_.alarm;
  switch (addr) {
    case kSecondCounter:
      return c.second;
    case kMinuteCounter:
      return c.minute;
    case kHourCounter:
      return c.hour;
    case kWeekCounter:
      return c.week;
    case kDayCounter:
      return c.day;
    case kMonthCounter:
      return c.month;
    case kYearCounter:
      return c.year;
    case kSecondAlarm:
      return a.second;
    case kMinuteAlarm:
      return a.minute;
    case kHourAlarm:
      return a.hour;
    case kWeekAlarm:
      return a.week;
    case kDayAlarm:
      return a.day;
    case kMonthAlarm:
      return a.month;
    case kControl1:
      return state_.control1;
    case kControl2:
      return state_.control2;
    case kYearAlarm:
      return a.year;
    case kControl3:
      return state_.control3;
    case kControl5:
      return state_.control5;
    default:
      return std::nullopt;
  }
}

void RtcModel::poke(std::uint32_t addr, std::uint32_t value) {
  const auto width = width_of(addr);
  if (!width) throw std::out_of_range("rtc: no register at " + hex32(addr));
  const auto v8 = static_cast<std::uint8_t>(value);
  const auto v16 = static_cast<std::uint16_t>(value);
  RtcCounters& c = state_.counters;
  RtcAlarm& a = state_.alarm;
  switch (addr) {
    case kSecondCounter:
      c.second = v8;
      break;
    case kMinuteCounter:
      c.minute = v8;
      break;
    case kHourCounter:
      c.hour = v8;
      break;
    case kWeekCounter:
      c.week = v8;
      break;
    case kDayCounter:
      c.day = v8;
      break;
    case kMonthCounter:
      c.month = v8;
      break;
    case kYearCounter:
      c.year = v16;
      break;
    case kSecondAlarm:
      a.second = v8;
      break;
    case kMinuteAlarm:
      a.minute = v8;
      break;
    case kHourAlarm:
      a.hour = v8;
      break;
    case kWeekAlarm:
      a.week = v8;
      break;
    case kDayAlarm:
      a.day = v8;
      break;
    case kMonthAlarm:
      a.month = v8;
      break;
    case kControl1:
      state_.control1 = v8;
      break;
    case kControl2:
      write_control2(v8);
      break;
    case kYearAlarm:
      a.year = v16;
      break;
    case kControl3:
      state_.control3 = v8;
      break;
    case kControl5:
      state_.control5 = v8;
      break;
    default:
      break;
  }
}

bool RtcModel::read(std::uint32_t addr, unsigned width, std::uint32_t& value) {
  const auto w = width_of(addr);
  if (!w || *w != width) return false;
  if (in_module_standby()) {
    board_.guest_error("rtc: read in module standby");
    value = 0;
    return true;
  }
  value = addr == kControl1 ? read_control1() : *peek(addr);
  return true;
}

bool RtcModel::peek(std::uint32_t addr, unsigned width, std::uint32_t& value) const {
  const auto w = width_of(addr);
  if (!w || *w != width) return false;
  value = *peek(addr);
  return true;
}

bool RtcModel::write(std::uint32_t addr, unsigned width, std::uint32_t value) {
  const auto w = width_of(addr);
  if (!w || *w != width) return false;
  if (in_module_standby()) {
    board_.guest_error("rtc: written in module standby");
    return true;
  }
  if (is_counter(addr)) {
    // The chip takes counter values only while stopped and write-enabled.
    if (running() || (state_.control2 & kCounterWriteEnable) == 0) {
      ++state_.ignored_counter_writes;
      return true;
    }
    poke(addr, value);
    return true;
  }
  if (addr == kControl1) {
    // Flags: 0 clears, 1 keeps; the other bits are storage.
    constexpr std::uint8_t kFlags = kAlarmFlag | kCarryFlag;
    const auto v = static_cast<std::uint8_t>(value);
    state_.control1 = static_cast<std::uint8_t>((v & ~kFlags) | (state_.control1 & v & kFlags));
    return true;
  }
  poke(addr, value);
  return true;
}

bool RtcModel::in_module_standby() const {
  if (cpg_ == nullptr) cpg_ = board_.find_device<CpgModel>();
  return cpg_ != nullptr && cpg_->module_stopped(kStandbyRegister, kStandbyBit);
}

void RtcModel::write_control2(std::uint8_t value) {
  const bool was_running = running();
  state_.control2 = value;
  if (!was_running && running()) {
    start_count();
  } else if (was_running && !running()) {
    board_.cancel(*this, kTickEvent);
  }
}

void RtcModel::start_count() {
  state_.next_tick = board_.now() + kSecond;
  board_.schedule(*this, kTickEvent, state_.next_tick);
}

void RtcModel::reset(ResetKind kind) {
  state_.forced_carry = {};
  if (kind == ResetKind::kDeepStandbyWake) {
    // The chip keeps counting through deep standby: only re-arm the tick if
    // the board dropped it with the other models' events.
    if (running() && !board_.scheduled(*this, kTickEvent)) {
      state_.next_tick = std::max(state_.next_tick, board_.now());
      board_.schedule(*this, kTickEvent, state_.next_tick);
    }
    return;
  }
  board_.cancel(*this, kTickEvent);
  switch (power_on_.kind) {
    case RtcPowerOn::kZeroStopped:
      state_ = State{};
      break;
    case RtcPowerOn::kDateTime:
      state_ = State{};
      state_.counters = to_counters(power_on_.date_time);
      state_.control2 = power_on_.running ? kRun : 0;
      break;
    case RtcPowerOn::kBattery:
      break;
  }
  state_.ignored_counter_writes = 0;
  if (running()) start_count();
}

void RtcModel::step() {
  rtc_tick(state_.counters);
  state_.control1 |= kCarryFlag;
  if (rtc_alarm_matches(state_.counters, alarm_registers())) {
    state_.control1 |= kAlarmFlag;
    for (const auto& listener : alarm_listeners_) listener();
  }
}

void RtcModel::on_event(int tag) {
  if (tag != kTickEvent || !running()) return;
  step();
  state_.next_tick += kSecond;
  board_.schedule(*this, kTickEvent, state_.next_tick);
}

std::uint8_t RtcModel::read_control1() {
  const long long index = state_.forced_carry.reads++;
  if (index >= state_.forced_carry.first && index <= state_.forced_carry.last) {
    if (state_.forced_carry.step) {
      step();
    } else {
      state_.control1 |= kCarryFlag;
    }
  }
  return state_.control1;
}

void RtcModel::force_carry_on_reads(int first_read_index, int count, bool step_counters) {
  state_.forced_carry.first = first_read_index;
  state_.forced_carry.last = static_cast<long long>(first_read_index) + count - 1;
  state_.forced_carry.step = step_counters;
  state_.forced_carry.reads = 0;
}

void RtcModel::set_running(bool run) {
  write_control2(
      static_cast<std::uint8_t>(run ? (state_.control2 | kRun) : (state_.control2 & ~kRun)));
}

RtcDateTime RtcModel::counters() const {
  const RtcCounters& c = state_.counters;
  return {from_bcd(c.year), from_bcd(c.month),  from_bcd(c.day),   from_bcd(c.week),
          from_bcd(c.hour), from_bcd(c.minute), from_bcd(c.second)};
}

void RtcModel::set_counters(const RtcDateTime& dt) {
  const auto two_digits = [](int v) { return v >= 0 && v <= 99; };
  if (!two_digits(dt.second) || !two_digits(dt.minute) || !two_digits(dt.hour) ||
      !two_digits(dt.week) || !two_digits(dt.day) || !two_digits(dt.month) || dt.year < 0 ||
      dt.year > 9999)
    throw std::invalid_argument("rtc: counters cannot hold " + format_rtc_date_time(dt));
  state_.counters = to_counters(dt);
}

void RtcModel::set_power_on_state(const RtcDateTime& dt, bool run) {
  if (!valid_rtc_date_time(dt))
    throw std::invalid_argument("rtc: not a valid power-on date and time: " +
                                format_rtc_date_time(dt));
  power_on_ = {RtcPowerOn::kDateTime, dt, run};
}

void RtcModel::set_power_on_zero() {
  power_on_ = {};
}

std::optional<Picos> RtcModel::next_alarm_time() const {
  if (!running()) return std::nullopt;
  const auto ticks = rtc_ticks_until_alarm(state_.counters, alarm_registers());
  // Virtual time ends after about 213 days: a later match is out of reach.
  if (!ticks || *ticks - 1 > (std::numeric_limits<Picos>::max() - state_.next_tick) / kSecond)
    return std::nullopt;
  return state_.next_tick + (*ticks - 1) * kSecond;
}

void RtcModel::add_alarm_listener(std::function<void()> listener) {
  alarm_listeners_.push_back(std::move(listener));
}

std::string RtcModel::save_battery() const {
  return save_battery(static_cast<std::int64_t>(std::time(nullptr)));
}

std::string RtcModel::save_battery(std::int64_t now_utc) const {
  const RtcCounters& c = state_.counters;
  const RtcAlarm& a = state_.alarm;
  const RtcDateTime dt = counters();
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "# VX/C5L RTC backup: %04d-%02d-%02d %02d:%02d:%02d, day of week %d, %s\n"
                "%s %d\n"
                "saved-utc %lld\n"
                "counters %02x %02x %02x %02x %02x %02x %04x\n"
                "alarm %02x %02x %02x %02x %02x %02x %04x\n"
                "control %02x %02x %02x %02x\n",
                dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.week,
                running() ? "running" : "stopped", std::string(kBatteryMagic).c_str(),
                kBatteryVersion, static_cast<long long>(now_utc), c.second, c.minute, c.hour,
                c.week, c.day, c.month, c.year, a.second, a.minute, a.hour, a.week, a.day, a.month,
                a.year, state_.control1, state_.control2, state_.control3, state_.control5);
  return buf;
}

namespace {

struct BatteryContent {
  std::int64_t saved_utc = 0;
  std::uint32_t counters[7] = {};
  std::uint32_t alarm[7] = {};
  std::uint32_t control[4] = {};
};

constexpr unsigned kSevenWidths[] = {1, 1, 1, 1, 1, 1, 2};
constexpr unsigned kControlWidths[] = {1, 1, 1, 1};

std::optional<BatteryContent> decode_battery(std::string_view text, std::string& error) {
  BatteryContent out;
  bool have_magic = false, have_saved = false, have_counters = false, have_alarm = false,
       have_control = false;
  int line_no = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    const std::string where = "line " + std::to_string(line_no) + ": ";
    const std::string_view key = next_word(line);
    if (!have_magic) {
      int version = 0;
      if (key != kBatteryMagic || !parse_number(next_word(line), 10, version) ||
          !next_word(line).empty()) {
        error =
            where + "not an RTC battery file (expected \"" + std::string(kBatteryMagic) + " 1\")";
        return std::nullopt;
      }
      if (version != kBatteryVersion) {
        error = where + "unsupported battery format " + std::to_string(version);
        return std::nullopt;
      }
      have_magic = true;
      continue;
    }
    bool* seen = nullptr;
    bool ok = false;
    if (key == "saved-utc") {
      seen = &have_saved;
      ok = parse_number(next_word(line), 10, out.saved_utc) && next_word(line).empty();
    } else if (key == "counters") {
      seen = &have_counters;
      ok = parse_registers(line, kSevenWidths, out.counters);
    } else if (key == "alarm") {
      seen = &have_alarm;
      ok = parse_registers(line, kSevenWidths, out.alarm);
    } else if (key == "control") {
      seen = &have_control;
      ok = parse_registers(line, kControlWidths, out.control);
    } else {
      error = where + "unknown key \"" + std::string(key) + "\"";
      return std::nullopt;
    }
    if (*seen) {
      error = where + "\"" + std::string(key) + "\" given twice";
      return std::nullopt;
    }
    if (!ok) {
      error = where + "malformed \"" + std::string(key) + "\" values";
      return std::nullopt;
    }
    *seen = true;
  }
  if (!have_magic) {
    error = "empty RTC battery file";
    return std::nullopt;
  }
  const std::pair<bool, const char*> required[] = {{have_saved, "saved-utc"},
                                                   {have_counters, "counters"},
                                                   {have_alarm, "alarm"},
                                                   {have_control, "control"}};
  for (const auto& [have, name] : required) {
    if (!have) {
      error = std::string("missing \"") + name + "\"";
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::optional<std::int64_t> RtcModel::battery_saved_utc(std::string_view text) {
  std::string error;
  const auto content = decode_battery(text, error);
  if (!content) return std::nullopt;
  return content->saved_utc;
}

bool RtcModel::load_battery(std::string_view text, std::int64_t seconds_elapsed,
                            std::string* error) {
  std::string reason;
  const auto content = decode_battery(text, reason);
  if (!content) {
    if (error) *error = "rtc battery: " + reason;
    return false;
  }
  board_.cancel(*this, kTickEvent);
  State s;
  const auto* c = content->counters;
  s.counters = {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                static_cast<std::uint8_t>(c[2]), static_cast<std::uint8_t>(c[3]),
                static_cast<std::uint8_t>(c[4]), static_cast<std::uint8_t>(c[5]),
                static_cast<std::uint16_t>(c[6])};
  const auto* a = content->alarm;
  s.alarm = {static_cast<std::uint8_t>(a[0]),  static_cast<std::uint8_t>(a[1]),
             static_cast<std::uint8_t>(a[2]),  static_cast<std::uint8_t>(a[3]),
             static_cast<std::uint8_t>(a[4]),  static_cast<std::uint8_t>(a[5]),
             static_cast<std::uint16_t>(a[6]), false};
  s.control1 = static_cast<std::uint8_t>(content->control[0]);
  s.control2 = static_cast<std::uint8_t>(content->control[1]);
  s.control3 = static_cast<std::uint8_t>(content->control[2]);
  s.control5 = static_cast<std::uint8_t>(content->control[3]);
  state_ = s;
  if (running() && seconds_elapsed > 0) {
    // The count went on on the battery meanwhile, with its flags.
    const auto elapsed = static_cast<std::uint64_t>(seconds_elapsed);
    const auto alarm_in = rtc_ticks_until_alarm(state_.counters, alarm_registers());
    if (alarm_in && *alarm_in <= elapsed) state_.control1 |= kAlarmFlag;
    rtc_advance(state_.counters, elapsed);
    state_.control1 |= kCarryFlag;
  }
  power_on_.kind = RtcPowerOn::kBattery;
  if (running()) start_count();
  return true;
}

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
  for (std::size_t i = 0; shaped && i < kPattern.size(); ++i)
    shaped = kPattern[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kPattern[i];
  if (!shaped)
    return fail("date and time \"" + std::string(text) + "\" is not YYYY-MM-DDTHH:MM:SS");
  const auto num = [&](std::size_t pos, std::size_t len) {
    int v = 0;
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
  if (dt.hour > 23 || dt.minute > 59 || dt.second > 59)
    return fail("time out of range in \"" + std::string(text) + "\"");
  dt.week = day_of_week(dt.year, dt.month, dt.day);
  return dt;
}

std::string format_rtc_date_time(const RtcDateTime& dt) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", dt.year, dt.month, dt.day,
                dt.hour, dt.minute, dt.second);
  return buf;
}

RtcDateTime host_local_date_time() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  RtcDateTime dt;
  dt.year = tm.tm_year + 1900;
  dt.month = tm.tm_mon + 1;
  dt.day = tm.tm_mday;
  dt.week = tm.tm_wday;
  dt.hour = tm.tm_hour;
  dt.minute = tm.tm_min;
  dt.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  return dt;
}

void install_rtc(Board& board) {
  board.add_device(std::make_unique<RtcModel>(board));
}

}  // namespace vxc5l
