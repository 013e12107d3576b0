// Clock pulse generator and standby control: the clock and standby registers
// the firmware programs.
//
// Plain storage, except that the module standby registers (0xFCFE0420 to
// 0xFCFE0444, 0xFCFE0470) drive the module clocks of the other models: a 0
// bit means the module is supplied. Reset values (power-on and the wake from
// deep standby alike; the chip keeps none of these):
//
//   0x3FFFFF80 (32)          0x00000000
//   0xFCFE0010, 0xFCFE0014   0x0000
//   0xFCFE0020, 0xFCFE0024   0x00
//   0xFCFE0408               0x00
//   0xFCFE0420 .. 0xFCFE0444 0xFF (every module stopped until the start-up
//                            releases it), except 0xFCFE042C = 0xFE: the RTC is
//                            supplied, since it counts through deep standby and
//                            restarts and the start-up reads it before it sets
//                            up module standby
//   0xFCFE0470               0xFF
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "models/register_table.h"

namespace vxc5l {

struct CpgState {
  RegisterValues regs;
};

class CpgModel final : public RegisterModel<CpgModel, CpgState> {
 public:
  explicit CpgModel(DeviceContext& context);

  static const RegisterTable<CpgModel>& table();
  std::vector<Window> windows() const override;
  void reset(ResetKind kind) override;

  // Whether module standby bit `bit` of standby register `reg` (0xFCFE0420 ..
  // 0xFCFE0444, 0xFCFE0470) holds the module stopped. Throws
  // std::invalid_argument for any other register or a bit above 7: that is a
  // fault of the calling model, not of the firmware.
  bool module_stopped(std::uint32_t reg, unsigned bit) const;
  // Drives `clock` from that bit from now on (wiring, not state). Throws as
  // module_stopped() does.
  void connect_module_clock(std::uint32_t reg, unsigned bit, ClockInput& clock);

  struct RegisterInfo {
    std::uint32_t addr;
    std::uint8_t width;  // bytes
    std::uint32_t reset;
  };
  static constexpr std::size_t kRegisterCount = 17;
  static const std::array<RegisterInfo, kRegisterCount>& registers();

 private:
  using Base = RegisterModel<CpgModel, CpgState>;
  friend Base;

  struct Output {
    std::uint32_t reg;
    unsigned bit;
    ClockInput* clock;
  };

  void standby_changed(const RegisterRef&);
  void restored() { drive_clocks(); }
  void drive_clocks();

  std::vector<Output> outputs_;  // wiring, not state
};

}  // namespace vxc5l
