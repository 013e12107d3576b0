#include "models/cpg.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "board/installers.h"
#include "core/board.h"

namespace vxc5l {

namespace {

constexpr std::array<CpgModel::RegisterInfo, CpgModel::kRegisterCount> kRegisters{{
    {0x3FFFFF80, 4, 0x00000000},
    {0xFCFE0010, 2, 0x0000},
    {0xFCFE0014, 2, 0x0000},
    {0xFCFE0020, 1, 0x00},
    {0xFCFE0024, 1, 0x00},
    {0xFCFE0408, 1, 0x00},
    {0xFCFE0420, 1, 0xFF},
    {0xFCFE0424, 1, 0xFF},
    {0xFCFE0428, 1, 0xFF},
    {0xFCFE042C, 1, 0xFE},  // RTC supplied: it runs across restarts
    {0xFCFE0430, 1, 0xFF},
    {0xFCFE0434, 1, 0xFF},
    {0xFCFE0438, 1, 0xFF},
    {0xFCFE043C, 1, 0xFF},
    {0xFCFE0440, 1, 0xFF},
    {0xFCFE0444, 1, 0xFF},
    {0xFCFE0470, 1, 0xFF},
}};

bool is_module_standby_register(std::uint32_t addr) {
  return (addr >= 0xFCFE0420 && addr <= 0xFCFE0444 && (addr & 3U) == 0) || addr == 0xFCFE0470;
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

std::uint32_t width_mask(unsigned width) {
  return width == 4 ? 0xFFFFFFFFU : ((1U << (8 * width)) - 1U);
}

}  // namespace

CpgModel::CpgModel(Board& board) : Device(board) {
  reset(ResetKind::kPowerOn);
}

const std::array<CpgModel::RegisterInfo, CpgModel::kRegisterCount>& CpgModel::registers() {
  return kRegisters;
}

std::vector<Window> CpgModel::windows() const {
  return {{0xFCFE0000, 0x480}, {0x3FFFFF80, 4}};
}

std::optional<std::size_t> CpgModel::index_of(std::uint32_t addr) {
  for (std::size_t i = 0; i < kRegisters.size(); ++i)
    if (kRegisters[i].addr == addr) return i;
  return std::nullopt;
}

bool CpgModel::read(std::uint32_t addr, unsigned width, std::uint32_t& value) {
  const auto i = index_of(addr);
  if (!i || kRegisters[*i].width != width) return false;
  value = state_.value[*i];
  return true;
}

bool CpgModel::write(std::uint32_t addr, unsigned width, std::uint32_t value) {
  const auto i = index_of(addr);
  if (!i || kRegisters[*i].width != width) return false;
  state_.value[*i] = value & width_mask(width);
  return true;
}

void CpgModel::reset(ResetKind) {
  for (std::size_t i = 0; i < kRegisters.size(); ++i) state_.value[i] = kRegisters[i].reset;
}

std::optional<std::uint32_t> CpgModel::peek(std::uint32_t addr) const {
  const auto i = index_of(addr);
  if (!i) return std::nullopt;
  return state_.value[*i];
}

void CpgModel::poke(std::uint32_t addr, std::uint32_t value) {
  const auto i = index_of(addr);
  if (!i) throw std::out_of_range("cpg: no register at " + hex(addr));
  state_.value[*i] = value & width_mask(kRegisters[*i].width);
}

bool CpgModel::module_stopped(std::uint32_t reg, unsigned bit) const {
  if (!is_module_standby_register(reg) || bit > 7)
    throw std::invalid_argument("cpg: no module standby bit " + std::to_string(bit) + " in " +
                                hex(reg));
  return ((state_.value[*index_of(reg)] >> bit) & 1U) != 0;
}

void install_cpg(Board& board) {
  board.add_device(std::make_unique<CpgModel>(board));
}

}  // namespace vxc5l
