// Clock pulse generator and standby control: the clock and standby registers
// the firmware programs.
//
// Plain storage, except that the module standby registers (0xFCFE0420 to
// 0xFCFE0444, 0xFCFE0470) tell the other models whether their module runs: a
// 0 bit means the module is supplied. Reset values (power-on and the wake from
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
#include <optional>

#include "core/device.h"

namespace vxc5l {

class CpgModel final : public Device {
 public:
  explicit CpgModel(Board& board);

  std::string_view name() const override { return "cpg"; }
  std::vector<Window> windows() const override;
  bool read(std::uint32_t addr, unsigned width, std::uint32_t& value) override;
  bool write(std::uint32_t addr, unsigned width, std::uint32_t value) override;
  void reset(ResetKind kind) override;
  std::any save() const override { return state_; }
  void restore(const std::any& state) override { state_ = std::any_cast<const State&>(state); }

  // Content of the register at `addr`; nullopt when the block has none there.
  std::optional<std::uint32_t> peek(std::uint32_t addr) const;
  // Test preset. Throws std::out_of_range for an address without a register.
  void poke(std::uint32_t addr, std::uint32_t value);
  // Whether module standby bit `bit` of standby register `reg` (0xFCFE0420 ..
  // 0xFCFE0444, 0xFCFE0470) holds the module stopped. Throws
  // std::invalid_argument for any other register or a bit above 7: that is a
  // fault of the calling model, not of the firmware.
  bool module_stopped(std::uint32_t reg, unsigned bit) const;

  struct RegisterInfo {
    std::uint32_t addr;
    std::uint8_t width;  // bytes
    std::uint32_t reset;
  };
  static constexpr std::size_t kRegisterCount = 17;
  static const std::array<RegisterInfo, kRegisterCount>& registers();

 private:
  struct State {
    std::array<std::uint32_t, kRegisterCount> value{};
  };

  static std::optional<std::size_t> index_of(std::uint32_t addr);

  State state_;
};

}  // namespace vxc5l
