#include "core/fault_status.h"

#include "core/cpu.h"
#include "core/io_direct.h"
#include "core/memory.h"

namespace vxc5l {
namespace {

constexpr Cp15 kDfsr{5, 0, 0, 0};
constexpr Cp15 kIfsr{5, 0, 0, 1};
constexpr Cp15 kDfar{6, 0, 0, 0};
constexpr Cp15 kIfar{6, 0, 0, 2};

constexpr std::uint32_t kSctlrM = 1u << 0;
constexpr std::uint32_t kSctlrA = 1u << 1;
constexpr std::uint32_t kSctlrAfe = 1u << 29;
constexpr std::uint32_t kTtbcrPd0 = 1u << 4;
constexpr std::uint32_t kTtbcrPd1 = 1u << 5;
constexpr std::uint32_t kModeUser = 0x10;

bool read_descriptor(const Memory& memory, std::uint32_t paddr, std::uint32_t& value) {
  const std::uint8_t* p = memory.host(paddr, 4);
  if (!p) return false;
  value = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  return true;
}

// AP[2:0] of the full access-permission model, or AP[2:1] of the simplified
// one (SCTLR.AFE), against the access.
bool permitted(std::uint32_t ap, bool simplified, FaultAccess access, bool privileged) {
  bool read = false;
  bool write = false;
  if (simplified) {
    const std::uint32_t ap21 = ap >> 1;
    read = privileged || (ap21 & 1);
    write = !(ap21 & 2) && (privileged || (ap21 & 1));
  } else {
    switch (ap) {
      case 1: read = write = privileged; break;
      case 2: read = true; write = privileged; break;
      case 3: read = write = true; break;
      case 5: read = privileged; break;
      case 6:
      case 7: read = true; break;
      default: break;  // 0: no access; 4: reserved
    }
  }
  return access == FaultAccess::kWrite ? write : read;
}

std::uint32_t mode_of(const Cpu& cpu) { return cpu.cpsr() & kCpsrModeMask; }

// The replay of a faulting instruction: the first access that the table
// refuses (or that is misaligned where alignment is checked).
struct Replay {
  const Cpu* cpu;
  const Memory* memory;
  bool privileged;
  bool check_alignment;
  bool found = false;
  std::uint32_t address = 0;
  std::uint32_t status = 0;
  bool write = false;
  bool misaligned = false;  // an access seen that was not aligned to its size
  std::uint32_t misaligned_address = 0;
  bool misaligned_write = false;
};

void on_replayed_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                        std::int64_t, void* user) {
  auto* r = static_cast<Replay*>(user);
  if (r->found) return;
  const auto addr = static_cast<std::uint32_t>(address);
  const bool write = type == UC_MEM_WRITE;
  const bool unaligned = size > 1 && addr % static_cast<std::uint32_t>(size) != 0;
  if (unaligned && !r->misaligned) {
    r->misaligned = true;
    r->misaligned_address = addr;
    r->misaligned_write = write;
  }
  std::uint32_t status = 0;
  if (unaligned && r->check_alignment) {
    status = kFsAlignment;
  } else if (auto f = walk_fault(*r->cpu, *r->memory, addr,
                                 write ? FaultAccess::kWrite : FaultAccess::kRead,
                                 r->privileged)) {
    status = f->status | (f->domain << 4);
  } else {
    return;
  }
  r->found = true;
  r->address = addr;
  r->status = status;
  r->write = write;
}

}  // namespace

std::optional<WalkFault> walk_fault(const Cpu& cpu, const Memory& memory, std::uint32_t vaddr,
                                    FaultAccess access, bool privileged) {
  const std::uint32_t sctlr = cpu.cp15(kSctlr);
  if (!(sctlr & kSctlrM)) return std::nullopt;
  const std::uint32_t ttbcr = cpu.cp15(kTtbcr);
  const unsigned n = ttbcr & 7;
  const bool low = n == 0 || (vaddr >> (32 - n)) == 0;
  if (ttbcr & (low ? kTtbcrPd0 : kTtbcrPd1)) return WalkFault{kFsTranslationSection, 0};
  const std::uint32_t table =
      low ? cpu.cp15(kTtbr0) & ~((1u << (14 - n)) - 1) : cpu.cp15(kTtbr1) & 0xFFFFC000u;
  std::uint32_t l1 = 0;
  if (!read_descriptor(memory, table | (vaddr >> 20) << 2, l1)) {
    return WalkFault{kFsExternalWalkL1, 0};
  }
  const bool simplified = (sctlr & kSctlrAfe) != 0;
  std::uint32_t domain = 0;
  std::uint32_t ap = 0;
  bool xn = false;
  bool page = false;
  switch (l1 & 3) {
    case 2: {
      const bool supersection = (l1 & (1u << 18)) != 0;  // always in domain 0
      domain = supersection ? 0 : (l1 >> 5) & 0xF;
      ap = ((l1 >> 13) & 4) | ((l1 >> 10) & 3);
      xn = (l1 >> 4) & 1;
      break;
    }
    case 1: {
      page = true;
      domain = (l1 >> 5) & 0xF;
      std::uint32_t l2 = 0;
      if (!read_descriptor(memory, (l1 & 0xFFFFFC00u) | ((vaddr >> 10) & 0x3FC), l2)) {
        return WalkFault{kFsExternalWalkL2, domain};
      }
      if ((l2 & 3) == 0) return WalkFault{kFsTranslationPage, domain};
      ap = ((l2 >> 7) & 4) | ((l2 >> 4) & 3);
      xn = (l2 & 3) == 1 ? (l2 >> 15) & 1 : l2 & 1;
      break;
    }
    default:  // invalid, or the encoding this core reserves
      return WalkFault{kFsTranslationSection, 0};
  }
  if (simplified && !(ap & 1)) {
    return WalkFault{page ? kFsAccessFlagPage : kFsAccessFlagSection, domain};
  }
  const std::uint32_t access_right = (cpu.cp15(kDacr) >> (2 * domain)) & 3;
  if (access_right == 0 || access_right == 2) {
    return WalkFault{page ? kFsDomainPage : kFsDomainSection, domain};
  }
  if (access_right == 3) return std::nullopt;  // manager: neither AP nor XN is checked
  if ((access == FaultAccess::kFetch && xn) || !permitted(ap, simplified, access, privileged)) {
    return WalkFault{page ? kFsPermissionPage : kFsPermissionSection, domain};
  }
  return std::nullopt;
}

void note_prefetch_abort(Cpu& cpu, const Memory& memory, std::uint32_t pc, bool thumb,
                         bool breakpoint) {
  if (breakpoint) {
    cpu.set_cp15(kIfsr, kFsDebug);
    return;
  }
  const bool privileged = mode_of(cpu) != kModeUser;
  std::uint32_t at = pc;
  auto fault = walk_fault(cpu, memory, at, FaultAccess::kFetch, privileged);
  if (!fault && thumb) {  // the second half of a 32-bit instruction, on the next page
    at = pc + 2;
    fault = walk_fault(cpu, memory, at, FaultAccess::kFetch, privileged);
  }
  if (!fault) return;
  cpu.set_cp15(kIfsr, fault->status);  // IFSR has no domain field
  cpu.set_cp15(kIfar, at);
}

void note_external_fetch_abort(Cpu& cpu, std::uint32_t pc) {
  cpu.set_cp15(kIfsr, kFsExternal);
  cpu.set_cp15(kIfar, pc);
}

void note_data_abort(Cpu& cpu, const Memory& memory, std::uint32_t pc, bool thumb) {
  // The engine has put the core back to where the instruction began, so the
  // instruction runs again up to its faulting access. An earlier access of
  // the same instruction (a load or store multiple that crosses into the
  // faulting page) happens a second time; RAM sees the same values again.
  Replay replay{&cpu, &memory, mode_of(cpu) != kModeUser, (cpu.cp15(kSctlr) & kSctlrA) != 0};
  uc_context* saved = cpu.save_context();
  const std::uint32_t wake_mask = cpu.wake_mask();
  const std::optional<std::uint32_t> break_at = cpu.break_address();
  const bool stop_asked = cpu.async_stop();
  cpu.set_wake_mask(0);
  cpu.set_break(std::nullopt);
  if (stop_asked) cpu.clear_async_stop();
  uc_hook hook = 0;
  if (add_memory_hook(cpu.uc(), &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void*>(&on_replayed_access), &replay, 1, 0) == UC_ERR_OK) {
    cpu.branch(pc | (thumb ? 1u : 0u));
    cpu.run(1);
    remove_memory_hook(cpu.uc(), hook);
  }
  cpu.restore_context(saved);
  uc_context_free(saved);
  cpu.set_wake_mask(wake_mask);
  cpu.set_break(break_at);
  if (stop_asked) cpu.request_stop_async();
  if (!replay.found && replay.misaligned) {  // alignment the instruction itself requires
    replay.found = true;
    replay.address = replay.misaligned_address;
    replay.status = kFsAlignment;
    replay.write = replay.misaligned_write;
  }
  if (!replay.found) return;
  cpu.set_cp15(kDfsr, replay.status | (replay.write ? kFsrWnR : 0));
  cpu.set_cp15(kDfar, replay.address);
}

}  // namespace vxc5l
