/*
 * Turns the RTC's registers into the battery text and back. Saving takes one snapshot from
 * registers() and prints it. Loading first decodes the whole text into a private struct, then
 * counts the elapsed seconds in on a local copy, and hands the result to the model only at the
 * end, so a malformed text leaves the model as it was. The elapsed time comes from the caller;
 * loading does not derive it from the recorded save time. The RtcModel members at the end forward
 * to the free functions.
 */
#include "models/rtc_battery.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <span>
#include <utility>

namespace vxc5l {

namespace {

constexpr std::string_view kBatteryMagic = "vxc5l-rtc-battery";
constexpr int kBatteryVersion = 1;

// Splits off the next space-separated word of `line`.
std::string_view next_word(std::string_view& line) {
  // A line with nothing left gives an empty word, which callers use both as "value missing" and as
  // the test that nothing trails the last value.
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

// The whole word must be a number: from_chars stops at the first foreign character, so "0x12" in
// base 16 ends at the x and fails the `ptr == end` test. Values too large for T fail through `ec`.
// A minus sign passes only for a signed T, so the save time may be negative but a register may
// not.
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
  // `out` must hold at least as many elements as `widths`.
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const std::string_view word = next_word(rest);
    std::uint32_t v = 0;
    // Two hex digits per byte: "7f" fits an 8-bit register, "07f" is refused. This bound is what
    // lets the loader narrow the values later without losing bits.
    if (word.size() > 2 * widths[i] || !parse_number(word, 16, v)) return false;
    out[i] = v;
  }
  return next_word(rest).empty();
}

}  // namespace

std::string rtc_battery_text(const RtcModel& rtc, std::int64_t now_utc) {
  const RtcModel::Registers r = rtc.registers();
  const RtcCounters& c = r.counters;
  const RtcAlarm& a = r.alarm;
  // Decoded only for the comment line, which the loader skips; the raw values below are what gets
  // restored.
  const RtcDateTime dt = rtc.counters();
  char buf[512];
  // The alarm year's enable is not on the alarm line; it travels as bit 7 of the third control
  // value. The magic is copied to a std::string because %s needs a terminated string, which a
  // string_view does not promise.
  std::snprintf(buf, sizeof buf,
                "# VX/C5L RTC backup: %04d-%02d-%02d %02d:%02d:%02d, day of week %d, %s\n"
                "%s %d\n"
                "saved-utc %lld\n"
                "counters %02x %02x %02x %02x %02x %02x %04x\n"
                "alarm %02x %02x %02x %02x %02x %02x %04x\n"
                "control %02x %02x %02x %02x\n",
                dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.week,
                rtc.running() ? "running" : "stopped", std::string(kBatteryMagic).c_str(),
                kBatteryVersion, static_cast<long long>(now_utc), c.second, c.minute, c.hour,
                c.week, c.day, c.month, c.year, a.second, a.minute, a.hour, a.week, a.day, a.month,
                a.year, r.control[0], r.control[1], r.control[2], r.control[3]);
  return buf;
}

namespace {

// Values as parsed, still 32 bits wide. Counters and alarm run second, minute, hour, week, day,
// month, year.
struct BatteryContent {
  std::int64_t saved_utc = 0;
  std::uint32_t counters[7] = {};
  std::uint32_t alarm[7] = {};
  std::uint32_t control[4] = {};
};

constexpr unsigned kSevenWidths[] = {1, 1, 1, 1, 1, 1, 2};
constexpr unsigned kControlWidths[] = {1, 1, 1, 1};

// Stops at the first error. Comment and blank lines count towards the reported line number, so it
// agrees with an editor's.
std::optional<BatteryContent> decode_battery(std::string_view text, std::string& error) {
  BatteryContent out;
  bool have_magic = false, have_saved = false, have_counters = false, have_alarm = false,
       have_control = false;
  int line_no = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line may lack its newline; then the rest of the text is consumed and the loop ends.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++line_no;
    // Accepts CRLF files; a kept '\r' would stick to the last value and make it malformed.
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
    // Tested before `ok`, so a repeated key is reported as such even if its values are bad too.
    // The repeat may already have overwritten `out`, which is discarded here.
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
  // Reached with only blank or comment lines, or no text at all.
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

// The whole text must decode: a good saved-utc line beside a broken control line still gives
// nullopt.
std::optional<std::int64_t> rtc_battery_saved_utc(std::string_view text) {
  std::string error;
  const auto content = decode_battery(text, error);
  if (!content) return std::nullopt;
  return content->saved_utc;
}

bool load_rtc_battery_text(RtcModel& rtc, std::string_view text, std::int64_t seconds_elapsed,
                           std::string* error) {
  std::string reason;
  const auto content = decode_battery(text, reason);
  if (!content) {
    if (error) *error = "rtc battery: " + reason;
    return false;
  }
  RtcModel::Registers r;
  const auto* c = content->counters;
  // Raw contents are taken over without a BCD check, so whatever the registers held survives a
  // save and load.
  r.counters = {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                static_cast<std::uint8_t>(c[2]), static_cast<std::uint8_t>(c[3]),
                static_cast<std::uint8_t>(c[4]), static_cast<std::uint8_t>(c[5]),
                static_cast<std::uint16_t>(c[6])};
  const auto* a = content->alarm;
  r.alarm = {static_cast<std::uint8_t>(a[0]),  static_cast<std::uint8_t>(a[1]),
             static_cast<std::uint8_t>(a[2]),  static_cast<std::uint8_t>(a[3]),
             static_cast<std::uint8_t>(a[4]),  static_cast<std::uint8_t>(a[5]),
             static_cast<std::uint16_t>(a[6]), false};
  for (std::size_t i = 0; i < r.control.size(); ++i)
    r.control[i] = static_cast<std::uint8_t>(content->control[i]);
  const bool running = (r.control[1] & RtcModel::kRun) != 0;
  if (running && seconds_elapsed > 0) {
    // The count went on on the battery meanwhile, with its flags.
    RtcAlarm alarm = r.alarm;
    // Set in a copy used for the comparison only; in the registers the enable stays in control3.
    alarm.year_enabled = (r.control[2] & kAlarmEnable) != 0;
    const auto elapsed = static_cast<std::uint64_t>(seconds_elapsed);
    // Must come before rtc_advance, which moves the counters this starts from. With the second
    // counter at 56 and only the second alarm enabled, at 00, the answer is 4: an elapsed time of
    // 4 sets the flag, 3 does not.
    const auto alarm_in = rtc_ticks_until_alarm(r.counters, alarm);
    if (alarm_in && *alarm_in <= elapsed) r.control[0] |= RtcModel::kAlarmFlag;
    rtc_advance(r.counters, elapsed);
    // At least one tick has passed here, and each tick sets the carry flag. Flags already set in
    // the file stay set.
    r.control[0] |= RtcModel::kCarryFlag;
  }
  rtc.set_registers(r);
  rtc.keep_on_battery();
  return true;
}

// The model's own entry points, as the command calls them.

std::string RtcModel::save_battery() const {
  return rtc_battery_text(*this, static_cast<std::int64_t>(std::time(nullptr)));
}

std::string RtcModel::save_battery(std::int64_t now_utc) const {
  return rtc_battery_text(*this, now_utc);
}

bool RtcModel::load_battery(std::string_view text, std::int64_t seconds_elapsed,
                            std::string* error) {
  return load_rtc_battery_text(*this, text, seconds_elapsed, error);
}

// Static, so the caller can work out the elapsed seconds from it before calling load_battery.
std::optional<std::int64_t> RtcModel::battery_saved_utc(std::string_view text) {
  return rtc_battery_saved_utc(text);
}

}  // namespace vxc5l
