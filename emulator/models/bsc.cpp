#include "models/bsc.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "board/installers.h"
#include "core/board.h"

namespace vxc5l {

namespace {

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

bool is_guarded(std::uint32_t addr) {
  return addr == BscModel::kGuarded50 || addr == BscModel::kGuarded58;
}

}  // namespace

BscModel::BscModel(Board& board) : Device(board) {
  reset(ResetKind::kPowerOn);
}

std::vector<Window> BscModel::windows() const {
  return {{kBase, 4 * kRegisterCount}, {kSdramModeCs2, 2}, {kSdramModeCs3, 2}};
}

bool BscModel::has_register(std::uint32_t addr) {
  if (addr < kBase || (addr - kBase) % 4 != 0) return false;
  const std::uint32_t offset = addr - kBase;
  return offset == 0x00 || (offset >= 0x04 && offset <= 0x18) ||
         (offset >= 0x28 && offset <= 0x3C) || offset == 0x4C || offset == 0x50 || offset == 0x58;
}

std::size_t BscModel::mode_index(unsigned area) {
  if (area != 2 && area != 3)
    throw std::out_of_range("bsc: area " + std::to_string(area) + " has no SDRAM mode");
  return area - 2;
}

bool BscModel::read(std::uint32_t addr, unsigned width, std::uint32_t& value) {
  if (width != 4 || !has_register(addr)) return false;
  value = state_.value[(addr - kBase) / 4];
  return true;
}

bool BscModel::write(std::uint32_t addr, unsigned width, std::uint32_t value) {
  if (addr == kSdramModeCs2 || addr == kSdramModeCs3) {
    if (width != 2) return false;
    SdramMode& mode = state_.mode[addr == kSdramModeCs2 ? 0 : 1];
    mode.value = static_cast<std::uint16_t>(value);
    ++mode.writes;
    return true;
  }
  if (width != 4 || !has_register(addr)) return false;
  std::uint32_t& reg = state_.value[(addr - kBase) / 4];
  if (!is_guarded(addr)) {
    reg = value;
    return true;
  }
  if ((value >> 16) != kWriteGuardKey) {
    ++state_.rejected_writes;
    board_.guest_error("bsc: write of " + hex(value) + " to " + hex(addr) +
                       " without the write-guard key in bits 31..16; ignored");
    return true;
  }
  reg = value & 0xFFFFU;
  return true;
}

void BscModel::reset(ResetKind) {
  state_ = State{};
}

std::optional<std::uint32_t> BscModel::peek(std::uint32_t addr) const {
  if (!has_register(addr)) return std::nullopt;
  return state_.value[(addr - kBase) / 4];
}

void BscModel::poke(std::uint32_t addr, std::uint32_t value) {
  if (!has_register(addr)) throw std::out_of_range("bsc: no register at " + hex(addr));
  state_.value[(addr - kBase) / 4] = value;
}

std::optional<std::uint16_t> BscModel::sdram_mode(unsigned area) const {
  return state_.mode[mode_index(area)].value;
}

unsigned BscModel::sdram_mode_writes(unsigned area) const {
  return state_.mode[mode_index(area)].writes;
}

void install_bsc(Board& board) {
  board.add_device(std::make_unique<BscModel>(board));
}

}  // namespace vxc5l
