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
// bit 0; touching a channel whose bit is set is reported as a guest error
// (the access is then dropped: reads give 0).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/device.h"

namespace vxc5l {

class OstmModel final : public Device {
 public:
  static constexpr unsigned kChannels = 2;
  static constexpr std::array<std::uint32_t, kChannels> kBase{0xFCFEC000, 0xFCFEC400};
  static constexpr std::array<unsigned, kChannels> kInterrupt{134, 135};
  static constexpr std::uint32_t kStandbyRegister = 0xFCFE0428;
  static constexpr std::array<unsigned, kChannels> kStandbyBit{1, 0};
  static constexpr std::uint64_t kCountsPerMillisecond = 33333;  // 33.333 MHz

  explicit OstmModel(Board& board);

  std::string_view name() const override { return "ostm"; }
  std::vector<Window> windows() const override;
  bool read(std::uint32_t addr, unsigned width, std::uint32_t& value) override;
  bool write(std::uint32_t addr, unsigned width, std::uint32_t value) override;
  void reset(ResetKind kind) override;
  void on_event(int tag) override;
  std::any save() const override { return state_; }
  void restore(const std::any& state) override { state_ = std::any_cast<const State&>(state); }

  // Inspection for tests.
  bool counting(unsigned channel) const { return state_.ch.at(channel).running; }
  std::uint32_t count(unsigned channel) const;  // OSTMnCNT as a read would give it now
  std::uint32_t compare(unsigned channel) const { return state_.ch.at(channel).cmp; }
  std::uint8_t control(unsigned channel) const { return state_.ch.at(channel).ctl; }
  std::uint64_t interrupts_raised(unsigned channel) const { return state_.ch.at(channel).raised; }
  std::optional<Picos> next_interrupt(unsigned channel) const;

  // Conversions between counts of the clock and virtual time: the time of
  // count `counts` rounded up to the picosecond, and the counts complete
  // after `time`.
  static Picos counts_to_picos(std::uint64_t counts);
  static std::uint64_t picos_to_counts(Picos time);

 private:
  struct Channel {
    std::uint32_t cmp = 0;
    std::uint8_t ctl = 0;
    bool running = false;
    std::uint32_t held = 0;           // count while stopped
    Picos start = 0;                  // time of the start
    std::uint64_t reload_counts = 0;  // counts from the start to the last reload
    std::uint32_t period = 0;         // interval since the last reload; 0: none
    std::uint64_t raised = 0;         // interrupts since reset
  };
  struct State {
    std::array<Channel, kChannels> ch{};
  };

  std::optional<unsigned> channel_of(std::uint32_t addr) const;
  bool in_standby(unsigned channel) const;
  void start(unsigned channel);
  void stop(unsigned channel);
  void schedule_next(unsigned channel);

  State state_;
};

}  // namespace vxc5l
