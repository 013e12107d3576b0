// Deep standby control and the wake-up by the RTC alarm.
//
// Registers (address, width, reset value):
//
//   0xFCFF1802 (8)   0x00    plain storage
//   0xFCFF1804 (16)  0x0000  wake-up sources; bit 6: the RTC alarm ends deep
//                            standby. Plain storage otherwise
//   0xFCFF1808 (16)  0x0000  wake-up flags. Bit 6 reads 1 after a wake-up by
//                            the RTC alarm until 0 is written to it; writing 1
//                            leaves it. Bit 15 is plain storage (the firmware
//                            only clears it when it reads 1). Other bits read 0
//
// Deep standby is entered by a WFI with IRQ and FIQ masked once the entry
// sequence is done, that is when
//   - bits 7..6 of 0xFCFE0020 (clock and standby control) are 11, the deep
//     standby mode, and
//   - bit 6 of 0xFCFF1804 selects the RTC alarm as wake-up source.
// Any other WFI is an ordinary wait. In deep standby the core is powered down
// while virtual time and the RTC go on; when the RTC alarm matches, bit 6 of
// 0xFCFF1808 is set and the board restarts from the reset vector
// (ResetKind::kDeepStandbyWake). When the alarm can never match, the board
// stays asleep until a reset from outside.
//
// The wake from deep standby resets 0xFCFF1802 and 0xFCFF1804 and keeps
// 0xFCFF1808; a power-on reset clears all three.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "models/register_table.h"

namespace vxc5l {

class CpgModel;
class RtcModel;

enum class StandbyEvent { kEntered, kWoken };

struct DeepStandbyState {
  RegisterValues regs;
  bool in_standby = false;
};

class DeepStandbyModel final : public RegisterModel<DeepStandbyModel, DeepStandbyState> {
 public:
  static constexpr std::uint32_t kControl = 0xFCFF1802;  // 8-bit
  static constexpr std::uint32_t kSources = 0xFCFF1804;  // 16-bit
  static constexpr std::uint32_t kFlags = 0xFCFF1808;    // 16-bit

  static constexpr std::uint16_t kSourceRtcAlarm = 1u << 6;
  static constexpr std::uint16_t kFlagRtcAlarm = 1u << 6;
  static constexpr std::uint16_t kFlagBit15 = 1u << 15;
  static constexpr std::uint16_t kFlagsImplemented = kFlagRtcAlarm | kFlagBit15;

  // Clock and standby control register whose bits 7..6 select deep standby.
  static constexpr std::uint32_t kStandbyControl = 0xFCFE0020;
  static constexpr std::uint32_t kStandbyModeMask = 0xC0;

  explicit DeepStandbyModel(DeviceContext& context);

  static const RegisterTable<DeepStandbyModel>& table();
  std::vector<Window> windows() const override;
  void reset(ResetKind kind) override;

  // Where the entry condition and the wake time come from (wiring). Without
  // a clock controller no WFI enters deep standby; without an RTC nothing
  // ends it.
  void connect(const CpgModel* cpg, const RtcModel* rtc) {
    cpg_ = cpg;
    rtc_ = rtc;
  }

  // The board's WFI hook: enters deep standby (and returns true) when IRQ and
  // FIQ are masked and the entry sequence is done; otherwise false.
  bool on_wfi();
  // The RTC's alarm fields matched its counters.
  void on_rtc_alarm();

  bool in_standby() const { return state_.in_standby; }
  // Virtual time at which the RTC alarm ends the current deep standby;
  // nullopt when not in deep standby or when the alarm can never match.
  std::optional<Picos> wake_time() const;
  // Told of every entry and wake-up, with the virtual time of it.
  void add_listener(std::function<void(StandbyEvent, Picos)> listener);

  // peek(addr), and poke(addr, value): a test preset bypassing the write
  // rules (e.g. a flag left set).

 private:
  using Base = RegisterModel<DeepStandbyModel, DeepStandbyState>;
  friend Base;

  bool entry_sequence_done() const;
  void notify(StandbyEvent event);

  const CpgModel* cpg_ = nullptr;  // wiring, not state
  const RtcModel* rtc_ = nullptr;
  std::vector<std::function<void(StandbyEvent, Picos)>> listeners_;
};

}  // namespace vxc5l
