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
#include <optional>
#include <vector>

#include "core/device.h"

namespace vxc5l {

class PortsModel final : public Device {
 public:
  static constexpr unsigned kPortCount = 12;
  static constexpr std::array<std::uint32_t, 9> kBanks{0xFCFE3000, 0xFCFE3300, 0xFCFE3400,
                                                       0xFCFE3500, 0xFCFE3600, 0xFCFE3A00,
                                                       0xFCFE7000, 0xFCFE7100, 0xFCFE7200};

  // Called after every write by the firmware (not for set_reg, a reset or a
  // snapshot restore), with the register's old and new content.
  using Observer =
      std::function<void(std::uint32_t addr, std::uint16_t old_value, std::uint16_t new_value)>;

  explicit PortsModel(Board& board);

  std::string_view name() const override { return "ports"; }
  std::vector<Window> windows() const override;
  bool read(std::uint32_t addr, unsigned width, std::uint32_t& value) override;
  bool write(std::uint32_t addr, unsigned width, std::uint32_t value) override;
  void reset(ResetKind kind) override;
  std::any save() const override { return state_; }
  void restore(const std::any& state) override { state_ = std::any_cast<const State&>(state); }

  // Content of the register at `addr`. Throws std::out_of_range for an
  // address that is not a port register.
  std::uint16_t reg(std::uint32_t addr) const;
  // Test preset; observers are not called. Throws as reg() does.
  void set_reg(std::uint32_t addr, std::uint16_t value);
  void add_observer(Observer observer);

  // Address of the register of `port` in `bank` (one of kBanks).
  static constexpr std::uint32_t address(std::uint32_t bank, unsigned port) {
    return bank + 4 * port;
  }

 private:
  struct State {
    std::array<std::uint16_t, kBanks.size() * kPortCount> value{};
  };

  static std::optional<std::size_t> index_of(std::uint32_t addr);

  State state_;
  std::vector<Observer> observers_;  // wiring, not state
};

}  // namespace vxc5l
