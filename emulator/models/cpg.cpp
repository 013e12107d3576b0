/*
 * Stores the clock and standby registers and turns the module standby bits into clock levels for
 * other models. A model wires its clock to one bit with connect_module_clock(); from then on
 * drive_clocks() sets that clock after a reset, a restore or a change of a standby register. The
 * levels are worked out from the stored registers each time, so there is no second copy to keep in
 * step. The wiring in outputs_ is not part of the state and outlives resets.
 */
#include "models/cpg.h"

#include <stdexcept>
#include <string>

namespace vxc5l {

namespace {

// Standby registers sit on every fourth address, so 0xFCFE0421 is refused although it lies within
// the range.
bool is_module_standby_register(std::uint32_t addr) {
  return (addr >= 0xFCFE0420 && addr <= 0xFCFE0444 && (addr & 3U) == 0) || addr == 0xFCFE0470;
}

void check_standby_bit(std::uint32_t reg, unsigned bit) {
  if (!is_module_standby_register(reg) || bit > 7)
    throw std::invalid_argument("cpg: no module standby bit " + std::to_string(bit) + " in " +
                                regtable::hex(reg));
}

}  // namespace

const RegisterTable<CpgModel>& CpgModel::table() {
  // Named after their addresses, as the clock set-up names them.
  constexpr auto kStandby = &CpgModel::standby_changed;
  static const RegisterTable<CpgModel> t(
      "cpg", {
                 {.name = "CPG_3FFFFF80", .addr = 0x3FFFFF80, .width = 4},
                 {.name = "CPG_FCFE0010", .addr = 0xFCFE0010, .width = 2},
                 {.name = "CPG_FCFE0014", .addr = 0xFCFE0014, .width = 2},
                 {.name = "CPG_FCFE0020", .addr = 0xFCFE0020, .width = 1},
                 {.name = "CPG_FCFE0024", .addr = 0xFCFE0024, .width = 1},
                 {.name = "CPG_FCFE0408", .addr = 0xFCFE0408, .width = 1},
                 {.name = "CPG_FCFE0420",
                  .addr = 0xFCFE0420,
                  .width = 1,
                  .reset = 0xFF,
                  .changed = kStandby},
                 {.name = "CPG_FCFE0424",
                  .addr = 0xFCFE0424,
                  .width = 1,
                  .reset = 0xFF,
                  .changed = kStandby},
                 {.name = "CPG_FCFE0428",
                  .addr = 0xFCFE0428,
                  .width = 1,
                  .reset = 0xFF,
                  .changed = kStandby},
                 {.name = "CPG_FCFE042C",
                  .addr = 0xFCFE042C,
                  .width = 1,
                  .reset = 0xFE,
                  .changed = kStandby},  // the RTC is supplied: it runs across restarts
                 {.name = "CPG_FCFE0430",
                  .addr = 0xFCFE0430,
                  .width = 1,
                  .reset = 0xFF,
                  .changed = kStandby},
                 {.name = "CPG_FCFE0434",
                  .addr = 0xFCFE0434,
                  .width = 1,
                  .reset = 0xFF,
                  .changed = kStandby},
                 {.name = "CPG_FCFE0438",
                  .addr = 0xFCFE0438,
                  .width = 1,
                  .reset = 0xFF,
                  .changed = kStandby},
                 {.name = "CPG_FCFE043C",
                  .addr = 0xFCFE043C,
                  .width = 1,
                  .reset = 0xFF,
                  .changed = kStandby},
                 {.name = "CPG_FCFE0440",
                  .addr = 0xFCFE0440,
                  .width = 1,
                  .reset = 0xFF,
                  .changed = kStandby},
                 {.name = "CPG_FCFE0444",
                  .addr = 0xFCFE0444,
                  .width = 1,
                  .reset = 0xFF,
                  .changed = kStandby},
                 {.name = "CPG_FCFE0470",
                  .addr = 0xFCFE0470,
                  .width = 1,
                  .reset = 0xFF,
                  .changed = kStandby},
             });
  return t;
}

CpgModel::CpgModel(DeviceContext& context) : Base(context) {}

// Copied from the table once, on first use, in the order of the table's elements. The loop stops
// at the shorter of the two, so kRegisterCount must grow with the table or an added register is
// left out.
const std::array<CpgModel::RegisterInfo, CpgModel::kRegisterCount>& CpgModel::registers() {
  static const auto infos = [] {
    std::array<RegisterInfo, kRegisterCount> a{};
    const auto& elements = table().elements();
    for (std::size_t i = 0; i < a.size() && i < elements.size(); ++i) {
      const auto& row = table().row(elements[i]);
      a[i] = {elements[i].addr, row.width, row.reset};
    }
    return a;
  }();
  return infos;
}

std::vector<Window> CpgModel::windows() const {
  return {{0xFCFE0000, 0x480}, {0x3FFFFF80, 4}};
}

// The registers come first: drive_clocks() reads the standby bits and would otherwise hand out the
// levels from before the reset.
void CpgModel::reset(ResetKind) {
  reset_registers();
  drive_clocks();
}

// A set bit means stopped. With the reset value 0xFE in 0xFCFE042C, bit 0 gives false (supplied)
// and bit 1 gives true.
bool CpgModel::module_stopped(std::uint32_t reg, unsigned bit) const {
  check_standby_bit(reg, bit);
  return ((stored(reg) >> bit) & 1U) != 0;
}

void CpgModel::connect_module_clock(std::uint32_t reg, unsigned bit, ClockInput& clock) {
  check_standby_bit(reg, bit);
  // Only the address of the clock is kept, so the clock must outlive this model's use of it.
  outputs_.push_back({reg, bit, &clock});
  // Sets the level at once, since a clock wired after the reset would otherwise wait for the next
  // standby change to get its level.
  clock.set(!module_stopped(reg, bit));
}

// Which register changed does not matter, as all wired clocks are set again from storage. The new
// value must therefore be stored before this hook runs.
void CpgModel::standby_changed(const RegisterRef&) {
  drive_clocks();
}

void CpgModel::drive_clocks() {
  for (const Output& o : outputs_) o.clock->set(!module_stopped(o.reg, o.bit));
}

}  // namespace vxc5l
