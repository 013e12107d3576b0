// The heartbeat LED on pin 10 of port 4: it follows bit 10 of the level
// register 0xFCFE3010 (lit at 0) once the pin is set up as a port output.
//
// The pin counts as set up after a write to its mode register 0xFCFE3310
// leaves bit 10 at 0 while bit 10 of 0xFCFE3410, 0xFCFE7010, 0xFCFE7110 and
// 0xFCFE7210 is 0 as well (the last step of the LED's pin set-up), and stops
// being so when a write sets bit 10 in any of those five registers. Before
// that the LED is dark whatever the level register holds: the port registers
// reset to 0, which would otherwise light it from power-on.
//
// No registers of its own; it watches the port model it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "models/change_history.h"
#include "models/register_table.h"

namespace vxc5l {

class PortsModel;

struct LedState {
  static constexpr std::size_t kHistoryLimit = 4096;  // the oldest changes go first
  RegisterValues regs;  // none
  bool configured = false;
  bool lit = false;
  // Every snapshot holds a copy: full chunks of it are shared, not copied.
  ChangeHistory<std::pair<Picos, bool>> history{kHistoryLimit};
};

class LedModel final : public RegisterModel<LedModel, LedState> {
 public:
  static constexpr std::uint32_t kLevelRegister = 0xFCFE3010;
  static constexpr std::uint32_t kModeRegister = 0xFCFE3310;
  static constexpr std::array<std::uint32_t, 5> kSetupRegisters{0xFCFE3310, 0xFCFE3410, 0xFCFE7010,
                                                                0xFCFE7110, 0xFCFE7210};
  static constexpr unsigned kBit = 10;
  static constexpr std::size_t kHistoryLimit = LedState::kHistoryLimit;

  using Observer = std::function<void(Picos time, bool lit)>;

  LedModel(DeviceContext& context, PortsModel& ports);

  static const RegisterTable<LedModel>& table();
  std::vector<Window> windows() const override { return {}; }
  void reset(ResetKind kind) override;
  void restore(const std::any& state) override;

  bool lit() const { return state_.lit; }
  // Every change of the LED with its virtual time, oldest first.
  std::vector<std::pair<Picos, bool>> history() const;
  void clear_history() { state_.history.clear(); }
  // Called on every change (not for a snapshot restore's jump, see restore()).
  void add_observer(Observer observer);

 private:
  using Base = RegisterModel<LedModel, LedState>;
  friend Base;

  void on_port_write(std::uint32_t addr, std::uint16_t new_value);
  void set_lit(bool lit);

  PortsModel& ports_;
  std::vector<Observer> observers_;  // wiring, not state
};

}  // namespace vxc5l
