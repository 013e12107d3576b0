/*
 * Derives an LED's state from writes to port registers. The port model calls on_port_write()
 * through an observer, which updates the configured flag and hands the resulting level to
 * set_lit(), where a change is recorded and passed on. Reset takes the same path; a restore tells
 * the observers but adds no history.
 */
#include "models/led.h"

#include <algorithm>

#include "models/ports.h"

namespace vxc5l {

namespace {

constexpr std::uint16_t kPinMask = 1U << LedModel::kBit;

bool watched(std::uint32_t addr) {
  return addr == LedModel::kLevelRegister ||
         std::find(LedModel::kSetupRegisters.begin(), LedModel::kSetupRegisters.end(), addr) !=
             LedModel::kSetupRegisters.end();
}

}  // namespace

const RegisterTable<LedModel>& LedModel::table() {
  static const RegisterTable<LedModel> t("led", {});
  return t;
}

LedModel::LedModel(DeviceContext& context, PortsModel& ports) : Base(context), ports_(ports) {
  // The callback holds this, so the model must stay at its address while the port model can call
  // it.
  ports_.add_observer([this](std::uint32_t addr, std::uint16_t, std::uint16_t new_value) {
    if (watched(addr)) on_port_write(addr, new_value);
  });
}

void LedModel::on_port_write(std::uint32_t addr, std::uint16_t new_value) {
  const PortsModel& ports = ports_;
  bool any_setup_bit = false;
  for (std::uint32_t reg : kSetupRegisters) {
    // The written register counts with new_value, whether or not the port model has stored it yet.
    const std::uint16_t v = reg == addr ? new_value : ports.reg(reg);
    any_setup_bit = any_setup_bit || (v & kPinMask) != 0;
  }
  // Clearing the last set bit in another register is not enough: the mode register must be written
  // after it.
  if (any_setup_bit)
    state_.configured = false;
  else if (addr == kModeRegister)
    state_.configured = true;

  const std::uint16_t level = addr == kLevelRegister ? new_value : ports.reg(kLevelRegister);
  set_lit(state_.configured && (level & kPinMask) == 0);
}

void LedModel::set_lit(bool lit) {
  if (lit == state_.lit) return;
  state_.lit = lit;
  const Picos now = board_.now();
  state_.history.push({now, lit});
  for (const Observer& observer : observers_) observer(now, lit);
}

void LedModel::reset(ResetKind) {
  // The history is the observer's record and outlives resets.
  state_.configured = false;
  // Goes through set_lit() so that a lit LED is recorded as going dark.
  set_lit(false);
}

void LedModel::restore(const std::any& state) {
  const bool was = state_.lit;
  Base::restore(state);
  // The indicators follow the jump without it entering the history.
  if (state_.lit != was)
    for (const Observer& observer : observers_) observer(board_.now(), state_.lit);
}

std::vector<std::pair<Picos, bool>> LedModel::history() const {
  return state_.history.all();
}

void LedModel::add_observer(Observer observer) {
  observers_.push_back(std::move(observer));
}

}  // namespace vxc5l
