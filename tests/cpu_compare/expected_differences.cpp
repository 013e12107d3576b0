// Every field in which our board and QEMU differ for a known reason. Anything
// else that differs fails the comparison.
#include "cpu_compare/records.h"

namespace vxc5l::cpu_compare {
namespace {

constexpr const char* kInterruptAfterItBlock =
    "the board's engine runs an IT block as one unit, so the board takes an interrupt that "
    "becomes pending inside a block at the first instruction boundary after it, with no IT "
    "state left to save; the architecture does not fix at which boundary an interrupt is "
    "taken. The IT state in SPSR and its restoring are compared in svc_it_block and "
    "data_abort_it_block_retry";

constexpr Expected kExpected[] = {
    {"irq_it_block", "lr", Why::kDesign, kInterruptAfterItBlock},
    {"irq_it_block", "spsr", Why::kDesign, kInterruptAfterItBlock},
};

}  // namespace

std::span<const Expected> expected_differences() {
  return kExpected;
}

}  // namespace vxc5l::cpu_compare
