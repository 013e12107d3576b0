// Bus controller: the configuration registers of the chip-select areas, the
// common SDRAM registers with their write guard, and the SDRAM mode-setting
// addresses of areas 2 and 3.
//
// Registers (32-bit, plain storage, all reset to 0 at power-on and at the wake
// from deep standby): 0x3FFFC000 (common control), 0x3FFFC004 + 4k and
// 0x3FFFC028 + 4k for areas k = 0..5, 0x3FFFC04C, and the guarded 0x3FFFC050
// and 0x3FFFC058. A write to a guarded register takes effect only with
// kWriteGuardKey in bits 31..16; the register then holds bits 15..0. Without
// the key the write is ignored and reported as a guest error: the firmware
// must never make one.
//
// SDRAM_MODE_CS2 (0x3FFFD040) and SDRAM_MODE_CS3 (0x3FFFE040) take a 16-bit
// write, which sets that SDRAM's mode; they cannot be read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "models/register_table.h"

namespace vxc5l {

struct BscState {
  struct SdramMode {
    std::optional<std::uint16_t> value;
    unsigned writes = 0;
  };
  RegisterValues regs;
  std::array<SdramMode, 2> mode{};  // areas 2 and 3
  unsigned rejected_writes = 0;
};

class BscModel final : public RegisterModel<BscModel, BscState> {
 public:
  static constexpr std::uint16_t kWriteGuardKey = 0xA55A;  // the chip's key
  static constexpr std::uint32_t kBase = 0x3FFFC000;
  static constexpr std::uint32_t kGuarded50 = 0x3FFFC050;
  static constexpr std::uint32_t kGuarded58 = 0x3FFFC058;
  static constexpr std::uint32_t kSdramModeCs2 = 0x3FFFD040;
  static constexpr std::uint32_t kSdramModeCs3 = 0x3FFFE040;

  explicit BscModel(DeviceContext& context);

  static const RegisterTable<BscModel>& table();
  std::vector<Window> windows() const override;
  void reset(ResetKind kind) override;

  // peek(addr): content of the 32-bit register at `addr`, nullopt when there
  // is none; poke(addr, value): test preset, past the write guard.

  // The value of the last mode-setting write of area 2 or 3 since reset;
  // nullopt while the mode has not been set. Throws std::out_of_range for
  // another area.
  std::optional<std::uint16_t> sdram_mode(unsigned area) const;
  // How many mode-setting writes area 2 or 3 has had since reset.
  unsigned sdram_mode_writes(unsigned area) const;
  // Guarded writes ignored for want of the key since reset.
  unsigned rejected_writes() const { return state_.rejected_writes; }

 private:
  using Base = RegisterModel<BscModel, BscState>;
  friend Base;

  static std::size_t mode_index(unsigned area);
  void guarded_write(const RegisterRef& ref, std::uint32_t value);
  void mode_write(const RegisterRef& ref, std::uint32_t value);
};

}  // namespace vxc5l
