/*
 * Has the bus open a virtual page for execution, but only when the MMU is on and the address
 * translates to host-backed memory.
 */
#include "core/fetch_pages.h"

#include "core/bus.h"
#include "core/cpu.h"
#include "core/memory.h"

namespace vxc5l {

bool open_page_for_fetch(Cpu& cpu, const Memory& memory, Bus& bus, std::uint32_t vaddr) {
  std::uint32_t paddr = 0;
  if (!(cpu.cp15(kSctlr) & 1)) return false;  // untranslated: there is no memory there
  if (!memory.translate(vaddr, paddr, true) || !memory.host(paddr, 2)) return false;
  return bus.open_gap_page_for_fetch(vaddr);
}

}  // namespace vxc5l
