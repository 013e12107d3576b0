#include "core/fetch_pages.h"

#include <optional>

#include "core/cpu.h"
#include "core/memory.h"

namespace vxc5l {

bool open_page_for_fetch(Cpu& cpu, const Memory& memory, std::uint32_t vaddr) {
  std::uint32_t paddr = 0;
  if (!(cpu.cp15(kSctlr) & 1)) return false;  // untranslated: there is no memory there
  if (!memory.translate(vaddr, paddr, true) || !memory.host(paddr, 2)) return false;
  const std::uint64_t page = vaddr & ~std::uint64_t{0xFFF};
  uc_mem_region* regions = nullptr;
  std::uint32_t count = 0;
  if (uc_mem_regions(cpu.uc(), &regions, &count) != UC_ERR_OK) return false;
  std::optional<std::uint32_t> perms;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (regions[i].begin <= page && page <= regions[i].end) perms = regions[i].perms;
  }
  uc_free(regions);
  // Already executable: the failure has another cause, and retrying would
  // never end.
  if (!perms || (*perms & UC_PROT_EXEC)) return false;
  return uc_mem_protect(cpu.uc(), page, 0x1000, *perms | UC_PROT_EXEC) == UC_ERR_OK;
}

}  // namespace vxc5l
