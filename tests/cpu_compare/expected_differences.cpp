// Every field in which our board and QEMU differ for a known reason. Anything
// else that differs fails the comparison.
#include "cpu_compare/records.h"

namespace vxc5l::cpu_compare {
namespace {

constexpr const char* kInterruptAtBlockEnd =
    "the board counts instructions per translated block and takes an interrupt that a store "
    "to the interrupt controller makes pending at the end of the store's block, not at the next "
    "instruction; here the same block masks IRQ again, so the board does not take it before "
    "the record is made. The architecture asks for a DSB and an ISB after such a store before "
    "the interrupt must be seen; the scenario has none";

constexpr Expected kExpected[] = {
    {"irq_it_block", "*", Why::kDesign, kInterruptAtBlockEnd},
    {"irq_raised_by_store_arm", "*", Why::kDesign, kInterruptAtBlockEnd},
    {"irq_raised_by_store_thumb", "*", Why::kDesign, kInterruptAtBlockEnd},
};

}  // namespace

std::span<const Expected> expected_differences() {
  return kExpected;
}

}  // namespace vxc5l::cpu_compare
