#include "models/ports.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "board/installers.h"
#include "core/board.h"

namespace vxc5l {

namespace {

constexpr std::uint32_t kBankSize = 4 * PortsModel::kPortCount;

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

PortsModel::PortsModel(Board& board) : Device(board) {
  reset(ResetKind::kPowerOn);
}

std::vector<Window> PortsModel::windows() const {
  std::vector<Window> w;
  for (std::uint32_t bank : kBanks) w.push_back({bank, kBankSize});
  return w;
}

std::optional<std::size_t> PortsModel::index_of(std::uint32_t addr) {
  for (std::size_t b = 0; b < kBanks.size(); ++b) {
    if (addr < kBanks[b] || addr >= kBanks[b] + kBankSize) continue;
    const std::uint32_t offset = addr - kBanks[b];
    if (offset % 4 != 0) return std::nullopt;
    return b * kPortCount + offset / 4;
  }
  return std::nullopt;
}

bool PortsModel::read(std::uint32_t addr, unsigned width, std::uint32_t& value) {
  const auto i = index_of(addr);
  if (!i || width != 2) return false;
  value = state_.value[*i];
  return true;
}

bool PortsModel::write(std::uint32_t addr, unsigned width, std::uint32_t value) {
  const auto i = index_of(addr);
  if (!i || width != 2) return false;
  const std::uint16_t old_value = state_.value[*i];
  const auto new_value = static_cast<std::uint16_t>(value);
  state_.value[*i] = new_value;
  for (const Observer& observer : observers_) observer(addr, old_value, new_value);
  return true;
}

void PortsModel::reset(ResetKind) {
  state_ = State{};
}

std::uint16_t PortsModel::reg(std::uint32_t addr) const {
  const auto i = index_of(addr);
  if (!i) throw std::out_of_range("ports: no port register at " + hex(addr));
  return state_.value[*i];
}

void PortsModel::set_reg(std::uint32_t addr, std::uint16_t value) {
  const auto i = index_of(addr);
  if (!i) throw std::out_of_range("ports: no port register at " + hex(addr));
  state_.value[*i] = value;
}

void PortsModel::add_observer(Observer observer) {
  observers_.push_back(std::move(observer));
}

void install_ports(Board& board) {
  board.add_device(std::make_unique<PortsModel>(board));
}

}  // namespace vxc5l
