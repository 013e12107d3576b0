// The fault status and address an abort leaves in DFSR/DFAR or IFSR/IFAR.
//
// The engine raises a prefetch or data abort without writing these (it
// leaves the whole exception entry to its user), so the core works them out:
// the translation table is walked again for the faulting address, as the
// short-descriptor format defines the faults; for a data abort the address
// and direction come from running the faulting instruction once more with a
// memory hook, since the engine reports only that an abort happened.
#pragma once

#include <cstdint>
#include <optional>

namespace vxc5l {

class Cpu;
class Memory;

enum class FaultAccess { kRead, kWrite, kFetch };

// Short-descriptor fault status codes, FS[4] already at bit 10.
inline constexpr std::uint32_t kFsAlignment = 0x001;
inline constexpr std::uint32_t kFsDebug = 0x002;
inline constexpr std::uint32_t kFsAccessFlagSection = 0x003;
inline constexpr std::uint32_t kFsTranslationSection = 0x005;
inline constexpr std::uint32_t kFsAccessFlagPage = 0x006;
inline constexpr std::uint32_t kFsTranslationPage = 0x007;
inline constexpr std::uint32_t kFsExternal = 0x008;
inline constexpr std::uint32_t kFsDomainSection = 0x009;
inline constexpr std::uint32_t kFsDomainPage = 0x00B;
inline constexpr std::uint32_t kFsExternalWalkL1 = 0x00C;
inline constexpr std::uint32_t kFsPermissionSection = 0x00D;
inline constexpr std::uint32_t kFsExternalWalkL2 = 0x00E;
inline constexpr std::uint32_t kFsPermissionPage = 0x00F;
inline constexpr std::uint32_t kFsrWnR = 1u << 11;

struct WalkFault {
  std::uint32_t status;  // one of the kFs codes
  std::uint32_t domain;
};

// The fault the translation table gives this access with the MMU as the
// core has it set now; nothing when the access is allowed (or the MMU off).
std::optional<WalkFault> walk_fault(const Cpu& cpu, const Memory& memory, std::uint32_t vaddr,
                                    FaultAccess access, bool privileged);

// IFSR and IFAR for a prefetch abort the engine raised at `pc`; for a
// breakpoint, the debug event status alone.
void note_prefetch_abort(Cpu& cpu, const Memory& memory, std::uint32_t pc, bool thumb,
                         bool breakpoint);
// IFSR and IFAR for a fetch where the bus has no memory.
void note_external_fetch_abort(Cpu& cpu, std::uint32_t pc);
// DFSR and DFAR for a data abort the engine raised at the instruction at `pc`.
// The core's whole state is as it was before; if the access cannot be found
// again the registers are left as they were.
void note_data_abort(Cpu& cpu, const Memory& memory, std::uint32_t pc, bool thumb);

}  // namespace vxc5l
