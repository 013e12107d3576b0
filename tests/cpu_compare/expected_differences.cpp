// Every field in which our board and QEMU differ for a known reason. Anything
// else that differs fails the comparison.
#include "cpu_compare/records.h"

namespace vxc5l::cpu_compare {
namespace {

constexpr const char* kNoFaultRegisters =
    "the board's abort entry leaves the fault status and address registers (DFSR, DFAR, IFSR, "
    "IFAR) as they were: its engine reports the abort without them. The firmware's abort "
    "handlers stop without reading them";

constexpr const char* kInterruptAfterItBlock =
    "the board's engine runs an IT block as one unit, so the board takes an interrupt that "
    "becomes pending inside a block at the first instruction boundary after it, with no IT "
    "state left to save; the architecture does not fix at which boundary an interrupt is "
    "taken. The IT state in SPSR and its restoring are compared in svc_it_block and "
    "data_abort_it_block_retry";

constexpr Expected kExpected[] = {
    {"prefetch_abort_arm", "fsr", Why::kGap, kNoFaultRegisters},
    {"prefetch_abort_arm", "far", Why::kGap, kNoFaultRegisters},
    {"prefetch_abort_thumb", "fsr", Why::kGap, kNoFaultRegisters},
    {"prefetch_abort_thumb", "far", Why::kGap, kNoFaultRegisters},
    {"data_abort_arm_load_subs_return", "fsr", Why::kGap, kNoFaultRegisters},
    {"data_abort_arm_load_subs_return", "far", Why::kGap, kNoFaultRegisters},
    {"data_abort_thumb_store", "fsr", Why::kGap, kNoFaultRegisters},
    {"data_abort_thumb_store", "far", Why::kGap, kNoFaultRegisters},
    {"data_abort_it_block_retry", "fsr", Why::kGap, kNoFaultRegisters},
    {"data_abort_it_block_retry", "far", Why::kGap, kNoFaultRegisters},
    {"irq_it_block", "lr", Why::kDesign, kInterruptAfterItBlock},
    {"irq_it_block", "spsr", Why::kDesign, kInterruptAfterItBlock},
    {"vectors_high_sctlr_v", "*", Why::kGap,
     "the board cannot run the vectors at 0xFFFF0000: its engine reports the instruction fetch "
     "there as unmapped although the translation table maps the address to RAM (it seems to "
     "look the virtual address up in its physical map, which has nothing there), so the "
     "board's program build leaves the scenario out. The firmware keeps SCTLR.V clear and uses "
     "VBAR"},
};

}  // namespace

std::span<const Expected> expected_differences() {
  return kExpected;
}

}  // namespace vxc5l::cpu_compare
