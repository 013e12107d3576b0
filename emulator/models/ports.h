// The port register banks: per bank one 16-bit register per port, bit m of it
// for pin m. Plain storage; the LED model watches the level register of port 4
// through an observer.
//
// Nine banks of kPortCount ports each (ports 0 .. 11, registers at bank + 4n):
// the pin level bank at 0xFCFE3000 and the eight set-up banks 0xFCFE3300,
// 0xFCFE3400, 0xFCFE3500, 0xFCFE3600, 0xFCFE3A00, 0xFCFE7000, 0xFCFE7100 and
// 0xFCFE7200. Every register resets to 0x0000, at power-on and at the wake
// from deep standby alike.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "models/register_table.h"

namespace vxc5l {

struct PortsState {
  RegisterValues regs;
};

class PortsModel final : public RegisterModel<PortsModel, PortsState> {
 public:
  static constexpr unsigned kPortCount = 12;
  static constexpr std::array<std::uint32_t, 9> kBanks{0xFCFE3000, 0xFCFE3300, 0xFCFE3400,
                                                       0xFCFE3500, 0xFCFE3600, 0xFCFE3A00,
                                                       0xFCFE7000, 0xFCFE7100, 0xFCFE7200};

  // Called after every write by the firmware (not for set_reg, a reset or a
  // snapshot restore), with the register's old and new content.
  using Observer =
      std::function<void(std::uint32_t addr, std::uint16_t old_value, std::uint16_t new_value)>;

  explicit PortsModel(DeviceContext& context);

  static const RegisterTable<PortsModel>& table();
  std::vector<Window> windows() const override;
  void reset(ResetKind kind) override;

  // Content of the register at `addr`. Throws std::out_of_range for an
  // address that is not a port register.
  std::uint16_t reg(std::uint32_t addr) const;
  // Test preset; observers are not called. Throws as reg() does.
  void set_reg(std::uint32_t addr, std::uint16_t value) { poke(addr, value); }
  void add_observer(Observer observer);

  // Address of the register of `port` in `bank` (one of kBanks).
  static constexpr std::uint32_t address(std::uint32_t bank, unsigned port) {
    return bank + 4 * port;
  }

 private:
  using Base = RegisterModel<PortsModel, PortsState>;
  friend Base;

  void written(const RegisterRef& ref, std::uint32_t old);

  std::vector<Observer> observers_;  // wiring, not state
};

}  // namespace vxc5l
