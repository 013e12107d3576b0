// Every field in which our board and QEMU differ for a known reason. Anything
// else that differs fails the comparison.
#include "cpu_compare/records.h"

namespace vxc5l::cpu_compare {
namespace {

constexpr const char* kNoFaultRegisters =
    "the board's abort entry leaves the fault status and address registers (DFSR, DFAR, IFSR, "
    "IFAR) as they were: its engine reports the abort without them. The firmware's abort "
    "handlers stop without reading them";

constexpr const char* kInterruptAtBlockEnd =
    "the board counts instructions per translated block and takes an interrupt that a store "
    "to the interrupt controller makes pending at the end of the store's block, not at the next "
    "instruction; here the same block masks IRQ again, so the board does not take it before "
    "the record is made. The architecture asks for a DSB and an ISB after such a store before "
    "the interrupt must be seen; the scenario has none";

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
    {"irq_it_block", "*", Why::kDesign, kInterruptAtBlockEnd},
    {"irq_raised_by_store_arm", "*", Why::kDesign, kInterruptAtBlockEnd},
    {"irq_raised_by_store_thumb", "*", Why::kDesign, kInterruptAtBlockEnd},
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
