/*
 * Keeps the bus controller's registers as plain storage, apart from two kinds of write that the
 * table routes to handlers: guarded registers need a key, and the SDRAM mode addresses record the
 * value and count the writes. The handlers leave their results in state_, which the accessors at
 * the end read and reset() clears. The mode addresses lie outside the main register block, so
 * windows() claims them separately.
 */
#include "models/bsc.h"

#include <stdexcept>
#include <string>

namespace vxc5l {

const RegisterTable<BscModel>& BscModel::table() {
  // Named after their offsets; an area's registers carry its number.
  static const RegisterTable<BscModel> t(
      "bsc",
      {
          {.name = "BSC_C000", .addr = 0x3FFFC000, .width = 4},
          {.name = "BSC_C004_%u", .addr = 0x3FFFC004, .width = 4, .count = 6, .stride = 4},
          {.name = "BSC_C028_%u", .addr = 0x3FFFC028, .width = 4, .count = 6, .stride = 4},
          {.name = "BSC_C04C", .addr = 0x3FFFC04C, .width = 4},
          {.name = "BSC_C050", .addr = kGuarded50, .width = 4, .set = &BscModel::guarded_write},
          {.name = "BSC_C058", .addr = kGuarded58, .width = 4, .set = &BscModel::guarded_write},
          {.name = "SDRAM_MODE_CS2",
           .addr = kSdramModeCs2,
           .width = 2,
           .access = RegAccess::kWriteOnly,
           .set = &BscModel::mode_write},
          {.name = "SDRAM_MODE_CS3",
           .addr = kSdramModeCs3,
           .width = 2,
           .access = RegAccess::kWriteOnly,
           .set = &BscModel::mode_write},
      });
  return t;
}

BscModel::BscModel(DeviceContext& context) : Base(context) {}

std::vector<Window> BscModel::windows() const {
  return {{kBase, 0x5C}, {kSdramModeCs2, 2}, {kSdramModeCs3, 2}};
}

std::size_t BscModel::mode_index(unsigned area) {
  if (area != 2 && area != 3)
    throw std::out_of_range("bsc: area " + std::to_string(area) + " has no SDRAM mode");
  return area - 2;
}

// With the key on top, 0xA55A1234 stores 0x1234. A plain 0x00001234 only raises the rejected count
// and the guest error, and the register keeps its old value.
void BscModel::guarded_write(const RegisterRef& ref, std::uint32_t value) {
  if ((value >> 16) != kWriteGuardKey) {
    ++state_.rejected_writes;
    board_.guest_error("bsc: write of " + regtable::hex(value) + " to " + regtable::hex(ref.addr) +
                       " without the write-guard key in bits 31..16; ignored");
    return;
  }
  stored(ref) = value & 0xFFFFU;
}

void BscModel::mode_write(const RegisterRef& ref, std::uint32_t value) {
  // The table binds this handler to the two mode addresses alone, so an address other than CS2 can
  // only be CS3.
  auto& mode = state_.mode[ref.addr == kSdramModeCs2 ? 0 : 1];
  mode.value = static_cast<std::uint16_t>(value);
  ++mode.writes;
}

void BscModel::reset(ResetKind) {
  state_ = State{};
  reset_registers();
}

std::optional<std::uint16_t> BscModel::sdram_mode(unsigned area) const {
  return state_.mode[mode_index(area)].value;
}

unsigned BscModel::sdram_mode_writes(unsigned area) const {
  return state_.mode[mode_index(area)].writes;
}

}  // namespace vxc5l
