// Instruction fetches from addresses the translation table moves elsewhere.
//
// The engine translates a fetch, and then checks the *virtual* address
// against its physical map: code that the table maps to memory from an
// address where the physical map has none (the vectors at 0xFFFF0000 with
// SCTLR.V) fails as "unmapped" or "not executable" although the fetch itself
// would read memory. Accesses to the bus's empty space are still reported:
// opening a page of it for execution changes only that check. (A fetch that
// reaches an opened page physically, with the MMU off, is reported as a bus
// read rather than as a fetch from nothing.)
#pragma once

#include <cstdint>

namespace vxc5l {

class Bus;
class Cpu;
class Memory;

// When the fetch at `vaddr` failed only because of that check, lets the
// engine execute from the page of `vaddr` and returns true: run it again.
bool open_page_for_fetch(Cpu& cpu, const Memory& memory, Bus& bus, std::uint32_t vaddr);

}  // namespace vxc5l
