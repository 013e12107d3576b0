// The interval timer (OS timer): channels 0 at 0xFCFEC000 and 1 at
// 0xFCFEC400, counting the 33.333 MHz peripheral clock in virtual time.
//
// Per channel (offsets from its base):
//   0x00 OSTMnCMP  32  compare value
//   0x04 OSTMnCNT  32  count, read-only
//   0x10 OSTMnTE    8  1 while counting, read-only
//   0x14 OSTMnTS    8  write 1: start (restarts a running channel); reads 0
//   0x18 OSTMnTT    8  write 1: stop, the count holds; reads 0
//   0x20 OSTMnCTL   8  control, storage; bit 1 selects the counting mode
//
// Mode 0 (interval): at the start the count loads OSTMnCMP and counts down;
// every OSTMnCMP counts the channel pulses its interrupt (134 for channel 0,
// 135 for channel 1) and reloads. A compare value written while counting is
// used from the next reload on. Interrupt times are computed from the start
// with integer arithmetic, so they do not drift: interrupt k of a 500 ms
// interval comes at exactly k * 500 ms. With OSTMnCMP 0 the channel counts
// nothing and raises no interrupt. Mode 1 is not modelled: starting a channel
// in it is reported as a guest error.
//
// Module standby: channel 0 is supplied by bit 1 of 0xFCFE0428, channel 1 by
// bit 0 (module_clock(channel), driven by the clock controller); touching a
// channel whose clock is stopped is reported as a guest error (the access is
// then dropped: reads give 0).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "models/register_table.h"

namespace vxc5l {

struct OstmChannel {
  bool running = false;
  std::uint32_t held = 0;           // count while stopped
  Picos start = 0;                  // time of the start
  std::uint64_t reload_counts = 0;  // counts from the start to the last reload
  std::uint32_t period = 0;         // interval since the last reload; 0: none
  std::uint64_t raised = 0;         // interrupts since reset
};

struct OstmState {
  RegisterValues regs;
  std::array<OstmChannel, 2> ch{};
};

class OstmModel final : public RegisterModel<OstmModel, OstmState> {
 public:
  static constexpr unsigned kChannels = 2;
  static constexpr std::array<std::uint32_t, kChannels> kBase{0xFCFEC000, 0xFCFEC400};
  static constexpr std::array<unsigned, kChannels> kInterrupt{134, 135};
  static constexpr std::uint32_t kStandbyRegister = 0xFCFE0428;
  static constexpr std::array<unsigned, kChannels> kStandbyBit{1, 0};
  static constexpr std::uint64_t kCountsPerMillisecond = 33333;  // 33.333 MHz

  explicit OstmModel(DeviceContext& context);

  static const RegisterTable<OstmModel>& table();
  std::vector<Window> windows() const override;
  void reset(ResetKind kind) override;
  void on_event(int tag) override;

  // The channel's module clock (driven by the clock controller).
  ClockInput& module_clock(unsigned channel) { return clock_.at(channel); }

  // Inspection for tests.
  bool counting(unsigned channel) const { return state_.ch.at(channel).running; }
  std::uint32_t count(unsigned channel) const;  // OSTMnCNT as a read would give it now
  std::uint32_t compare(unsigned channel) const;
  std::uint8_t control(unsigned channel) const;
  std::uint64_t interrupts_raised(unsigned channel) const { return state_.ch.at(channel).raised; }
  std::optional<Picos> next_interrupt(unsigned channel) const;

  // Conversions between counts of the clock and virtual time: the time of
  // count `counts` rounded up to the picosecond, and the counts complete
  // after `time`.
  static Picos counts_to_picos(std::uint64_t counts);
  static std::uint64_t picos_to_counts(Picos time);

 private:
  using Base = RegisterModel<OstmModel, OstmState>;
  friend Base;
  using Channel = OstmChannel;

  const ClockInput* clock_for(const RegisterRef& ref) const { return &clock_[ref.index]; }
  std::uint32_t read_count(const RegisterRef& ref) const { return count(ref.index); }
  std::uint32_t read_zero(const RegisterRef&) const { return 0; }
  std::uint32_t read_enabled(const RegisterRef& ref) const;
  void write_start(const RegisterRef& ref, std::uint32_t value);
  void write_stop(const RegisterRef& ref, std::uint32_t value);
  void start(unsigned channel);
  void stop(unsigned channel);
  void schedule_next(unsigned channel);

  std::array<ClockInput, kChannels> clock_{};  // inputs, not state
};

}  // namespace vxc5l
