// The ARMv7-A exception entry, done in software: the engine raises no
// interrupt by itself and leaves architectural entry to its user.
#pragma once

#include <cstdint>

#include "core/board.h"

namespace vxc5l {

class Cpu;

// LR_mode for an exception at `pc`: the faulting instruction for aborts and
// undefined instructions, the next instruction for SVC, IRQ and FIQ.
std::uint32_t exception_link(CpuException kind, std::uint32_t pc, bool thumb);

// The vector address the entry branches to.
std::uint32_t exception_vector(const Cpu& cpu, CpuException kind);

// CPSR with the new mode first (it swaps the banked SP and LR), then the
// mode's SPSR, LR, and the PC from the vector base.
void enter_exception(Cpu& cpu, CpuException kind, std::uint32_t link);

}  // namespace vxc5l
