// Real-time clock: BCD calendar counters on virtual time, run and stop, the
// carry and alarm flags, and the alarm comparison.
//
// Registers (strict widths; every other address and width is rejected):
//   0xFCFF1002 .. 0xFCFF100C  8   second, minute, hour, day of week, day, month
//   0xFCFF100E               16   year, four BCD digits
//   0xFCFF1010 .. 0xFCFF101A  8   alarm second .. month: value in the low bits,
//                                 comparison enable in bit 7 (plain storage)
//   0xFCFF101C                8   bit 0 alarm flag, bit 7 carry flag: a write of
//                                 0 clears, 1 keeps; other bits plain storage
//   0xFCFF101E                8   bit 0 count running; bit 1 the counters take
//                                 writes; other bits plain storage
//   0xFCFF1020               16   alarm year (plain storage)
//   0xFCFF1024                8   bit 7 alarm year enable (plain storage)
//   0xFCFF1026                8   plain storage
//
// While bit 0 of 0xFCFF101E is 1 the counters advance once a second of virtual
// time, the first step one second after the count starts (the sub-second
// divider restarts with the count). Each step sets the carry flag and, when
// every alarm field whose enable bit is set equals its counter (and at least
// one is set), the alarm flag. The calendar is in rtc_calendar.h.
//
// The registers answer only while bit 0 of the module standby register
// 0xFCFE042C is 0 (module_clock(), driven by the clock controller; its reset
// value supplies the RTC): an access with the bit set is a guest error, a
// write is dropped and a read gives 0. The count goes on either way.
//
// A counter write takes effect only while the count is stopped and bit 1 of
// 0xFCFF101E is set. Otherwise the chip ignores it without complaint: it is
// counted (ignored_counter_writes()) and shows in the access trace, but it is
// no violation.
//
// Power-on: what a first power-on finds depends on the board's battery, which
// the user chooses (set_power_on_state, load_battery; the battery file's text
// is in rtc_battery.h); the default is a chip
// without a backup battery: all registers 0, count stopped. The wake from
// deep standby keeps everything: the count, its phase, the alarm and flags.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/register_table.h"
#include "models/rtc_calendar.h"

namespace vxc5l {

// A date and time in plain numbers (week: 0 is Sunday).
struct RtcDateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int week = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const RtcDateTime&) const = default;
};

// What the RTC holds after a power-on reset.
enum class RtcPowerOn {
  kZeroStopped,  // no backup battery: every register 0, count stopped
  kDateTime,     // counters at a given date and time, running or stopped; the
                 // other registers 0
  kBattery,      // a backup battery: every register keeps its content, the
                 // count its run state (set by load_battery)
};

struct RtcState {
  RegisterValues regs;
  Picos next_tick = 0;  // while running
  unsigned ignored_counter_writes = 0;
};

class RtcModel final : public RegisterModel<RtcModel, RtcState> {
 public:
  static constexpr std::uint32_t kBase = 0xFCFF1000;
  static constexpr std::uint32_t kSecondCounter = 0xFCFF1002;
  static constexpr std::uint32_t kMinuteCounter = 0xFCFF1004;
  static constexpr std::uint32_t kHourCounter = 0xFCFF1006;
  static constexpr std::uint32_t kWeekCounter = 0xFCFF1008;
  static constexpr std::uint32_t kDayCounter = 0xFCFF100A;
  static constexpr std::uint32_t kMonthCounter = 0xFCFF100C;
  static constexpr std::uint32_t kYearCounter = 0xFCFF100E;
  static constexpr std::uint32_t kSecondAlarm = 0xFCFF1010;
  static constexpr std::uint32_t kMinuteAlarm = 0xFCFF1012;
  static constexpr std::uint32_t kHourAlarm = 0xFCFF1014;
  static constexpr std::uint32_t kWeekAlarm = 0xFCFF1016;
  static constexpr std::uint32_t kDayAlarm = 0xFCFF1018;
  static constexpr std::uint32_t kMonthAlarm = 0xFCFF101A;
  static constexpr std::uint32_t kControl1 = 0xFCFF101C;  // flags
  static constexpr std::uint32_t kControl2 = 0xFCFF101E;  // run, counter write enable
  static constexpr std::uint32_t kYearAlarm = 0xFCFF1020;
  static constexpr std::uint32_t kControl3 = 0xFCFF1024;  // year alarm enable
  static constexpr std::uint32_t kControl5 = 0xFCFF1026;

  static constexpr std::uint32_t kStandbyRegister = 0xFCFE042C;
  static constexpr unsigned kStandbyBit = 0;

  static constexpr std::uint8_t kAlarmFlag = 0x01;
  static constexpr std::uint8_t kCarryFlag = 0x80;
  static constexpr std::uint8_t kRun = 0x01;
  static constexpr std::uint8_t kCounterWriteEnable = 0x02;

  static constexpr int kTickEvent = 0;

  explicit RtcModel(DeviceContext& context);

  static const RegisterTable<RtcModel>& table();
  std::vector<Window> windows() const override;
  void reset(ResetKind kind) override;
  void on_event(int tag) override;

  // The RTC's module clock (driven by the clock controller).
  ClockInput& module_clock() { return clock_; }

  // --- the board's user -----------------------------------------------------
  // Applied at every power-on reset from now on. Throws std::invalid_argument
  // for a date-time outside what the counters hold (valid_rtc_date_time).
  void set_power_on_state(const RtcDateTime& date_time, bool running);
  void set_power_on_zero();
  RtcPowerOn power_on_kind() const { return power_on_.kind; }

  // The battery file of the command's --rtc-file (rtc_battery.h). Saving
  // records `now_utc` (seconds since 1970, UTC; the host clock by default).
  std::string save_battery() const;
  std::string save_battery(std::int64_t now_utc) const;
  // Restores every register now and makes power-on resets keep them
  // (RtcPowerOn::kBattery); when the count runs, counts `seconds_elapsed` in
  // (negative counts as 0) with the flags the chip would have set meanwhile.
  // Malformed text changes nothing and returns false, with the reason in
  // `*error` when given.
  bool load_battery(std::string_view text, std::int64_t seconds_elapsed,
                    std::string* error = nullptr);
  // The save time recorded in a battery text; nullopt when there is none.
  static std::optional<std::int64_t> battery_saved_utc(std::string_view text);

  // --- inspection and test hooks -------------------------------------------
  // Counters decoded digit by digit (invalid BCD as the driver decodes it).
  RtcDateTime counters() const;
  // Sets the counters now, past the write protection. Throws
  // std::invalid_argument for a field the register cannot hold in BCD.
  void set_counters(const RtcDateTime& date_time);
  bool running() const;
  // As a write of bit 0 of 0xFCFF101E would.
  void set_running(bool run);
  // peek(addr): register content at `addr`, nullopt when there is none.
  // poke(addr, value): a raw value past the flag rules and the write
  // protection (bit 0 of 0xFCFF101E still starts or stops the count).
  RtcCounters counter_registers() const;
  RtcAlarm alarm_registers() const;
  // The registers in the order of the battery file: counters, alarm, the
  // four control registers; and all of them set at once (the count restarts
  // from its phase 0 when it runs).
  struct Registers {
    RtcCounters counters;
    RtcAlarm alarm;  // year_enabled unused: bit 7 of control3 holds it
    std::array<std::uint8_t, 4> control{};
  };
  Registers registers() const;
  void set_registers(const Registers& r);
  unsigned ignored_counter_writes() const { return state_.ignored_counter_writes; }

  // Makes reads of 0xFCFF101C number first_read_index .. first_read_index +
  // count - 1, counted from this call (0 is the next read), find a carry that
  // just happened: before each of them the counters step by one second (when
  // `step_counters`) and the carry flag is set, as a tick would do.
  void force_carry_on_reads(int first_read_index, int count, bool step_counters = true);

  // A tick's carry now, outside the tick's time: the counters step by one
  // second (when `step_counters`) and the carry flag is set.
  void carry_now(bool step_counters = true);
  // Power-on resets keep every register from now on, as a backup battery
  // does (RtcPowerOn::kBattery).
  void keep_on_battery();

  // Virtual time of the next tick at which the alarm matches; nullopt when the
  // count is stopped, no enable bit is set, the alarm can never match or the
  // match lies past the end of virtual time.
  std::optional<Picos> next_alarm_time() const;
  // Called at every tick at which the alarm matches and sets its flag
  // (wiring for the deep standby wake-up, not state).
  void add_alarm_listener(std::function<void()> listener);

 private:
  using Base = RegisterModel<RtcModel, RtcState>;
  friend Base;

  // Test hook of force_carry_on_reads: wiring, not state; a snapshot restore
  // drops what a test left armed.
  struct ForcedCarry {
    long long first = 0;
    long long last = -1;  // inclusive; none when below first
    bool step = true;
    long long reads = 0;
  };
  struct PowerOn {
    RtcPowerOn kind = RtcPowerOn::kZeroStopped;
    RtcDateTime date_time;
    bool running = false;
  };

  const ClockInput* clock_for(const RegisterRef&) const { return &clock_; }
  void before_access(const RegisterRef& ref, AccessKind kind);
  void restored() { forced_carry_ = {}; }
  void counter_write(const RegisterRef& ref, std::uint32_t value);
  void control2_changed(const RegisterRef&);
  // The six 8-bit fields, second to month, stored from `first` on.
  std::array<std::uint8_t, 6> fields(std::uint32_t first) const;
  void set_counter_registers(const RtcCounters& c);
  void start_count();
  // The counters step by one second, with the flags: the body of a tick.
  void step();

  ForcedCarry forced_carry_;
  PowerOn power_on_;  // the board's configuration, not chip state
  ClockInput clock_;  // an input, not state
  std::vector<std::function<void()>> alarm_listeners_;
};

// Whether every field lies in what the counters hold: year 0..9999, month
// 1..12, day 1..the month's length, week 0..6, hour 0..23, minute and second
// 0..59.
bool valid_rtc_date_time(const RtcDateTime& dt);
// "YYYY-MM-DDTHH:MM:SS", a valid date, the day of the week computed. nullopt,
// with the reason in `*error` when given, for anything else.
std::optional<RtcDateTime> parse_rtc_date_time(std::string_view text, std::string* error = nullptr);
std::string format_rtc_date_time(const RtcDateTime& dt);  // "YYYY-MM-DDTHH:MM:SS"
// The host's local time now (a leap second reads as 59).
RtcDateTime host_local_date_time();

}  // namespace vxc5l
