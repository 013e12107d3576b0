// Peripheral accesses served straight from the engine's out-of-line load and
// store helpers (store_watch.cpp stands in for them), into the bus.
//
// Every access to the catch-all space leaves the generated code for those
// helpers: its TLB entry is flagged MMIO. The engine would then look the
// address up in its memory map, dispatch through its IO layer to the region's
// callback, and the bus would ask the engine for the accessing instruction's
// PC. Here the helper hands the access to the bus itself, by the physical
// address learned from the engine's TLB fills (ram_stores.cpp passes each on),
// with the return address into the generated code as the engine would record
// it, so the bus, the models, the trace and the counts see exactly what the
// engine's path gives them.
//
// An access is served only when the engine's own TLB entry for its virtual
// page and MMU index is still there and says "this page, MMIO" and nothing
// else (no watchpoint or other flag), and the fill that made it is known: a
// flushed or replaced entry takes the engine's path, which fills it again.
// Anything unusual takes the engine's path too: an access that is not
// naturally aligned, wider than a word or big-endian, a page that is not the
// catch-all space by both its virtual and its physical address, and any
// engine memory hook set (add_memory_hook() counts them).
//
// Where the engine keeps its TLB is found by the start-up check
// (engine_probe.cpp) from a known access and checked there; only the engine
// release it was checked against is served.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vxc5l {

class Bus;
class RamStores;

// The engine's TLB as the start-up check found it, for one engine.
struct EngineTlb {
  void* env = nullptr;          // the CPU state the helpers are passed
  void* cpu = nullptr;          // the one the TLB fill is passed
  std::ptrdiff_t fast_at = 0;   // from env: {mask, table} per MMU index
  unsigned mmu_modes = 0;       // how many of them
  std::ptrdiff_t io_pc_at = 0;  // from env: the host PC of the access in progress
  std::uint32_t mmio = 0;       // the flag of an MMIO entry
  unsigned page_bits = 0;
  bool found() const { return env != nullptr; }
};

// The engine's TLB, by the layout of the release served: per MMU index a
// {mask, table} pair, the mask selecting an entry's byte offset in the table;
// an entry of 32 bytes starts with the tags of reads and writes.
struct TlbPair {
  std::uintptr_t mask;
  const std::uint8_t* table;
};
inline constexpr unsigned kTlbEntryBits = 5;

inline TlbPair tlb_pair_at(const void* env, std::ptrdiff_t at) {
  TlbPair pair;
  std::memcpy(&pair, static_cast<const std::uint8_t*>(env) + at, sizeof pair);
  return pair;
}

// The tag of the entry `addr` selects, for reads or for writes.
inline std::uint32_t tlb_tag(const TlbPair& pair, std::uint32_t addr, unsigned page_bits,
                             bool write) {
  std::uint32_t tag = 0;
  std::memcpy(&tag,
              pair.table + ((std::uintptr_t{addr} >> (page_bits - kTlbEntryBits)) & pair.mask) +
                  (write ? 4 : 0),
              sizeof tag);
  return tag;
}

// The start-up check's accesses to a page (`page`) as the load helper saw
// them: how many, and the first.
struct HelperCall {
  std::uint32_t page = 0;
  int calls = 0;
  void* env = nullptr;
  std::uint32_t addr = 0;
  std::uint32_t oi = 0;
  std::uintptr_t ra = 0;
};

class IoDirect;
// Set while the engine runs under a board whose bus serves accesses directly.
extern constinit thread_local IoDirect* io_direct_serving;
// Set while the start-up check runs its known access (and nothing serves).
extern constinit thread_local HelperCall* io_probe_call;

// Where the TLB of `tlb.env`'s engine is, once checked; an engine found
// wanting records nothing (found() false).
void note_engine_tlb(uc_engine* uc, const EngineTlb& tlb);
EngineTlb engine_tlb_of(uc_engine* uc);
// Before `uc` is closed: what is recorded of it goes, so that an engine
// opened later at the same address starts with nothing.
void forget_engine(uc_engine* uc);

// Engine memory hooks (UC_HOOK_MEM_READ, _WRITE and the like) are added and
// removed through these, so that the direct path stands aside while any is set.
uc_err add_memory_hook(uc_engine* uc, uc_hook* hook, int types, void* callback, void* user_data,
                       std::uint64_t begin, std::uint64_t end);
uc_err remove_memory_hook(uc_engine* uc, uc_hook hook);

// A fill of the engine's TLB (any engine): passed on to the direct path of
// the engine whose CPU state `cpu` is.
void io_direct_fill(void* cpu, std::uint32_t vaddr, std::uint64_t paddr, int mmu_idx);

// Accesses served directly on this thread so far.
std::uint64_t io_direct_served();

class IoDirect {
 public:
  IoDirect(uc_engine* uc, const EngineTlb& tlb, Bus& bus);
  ~IoDirect();
  IoDirect(const IoDirect&) = delete;
  IoDirect& operator=(const IoDirect&) = delete;

  // From the engine's helpers: true when the access was served here.
  bool load(void* env, std::uint32_t addr, unsigned size, std::uint32_t oi, std::uintptr_t ra,
            std::uint32_t& value);
  bool store(void* env, std::uint32_t addr, unsigned size, std::uint32_t oi, std::uintptr_t ra,
             std::uint32_t value);
  void on_fill(std::uint32_t vaddr, std::uint64_t paddr, int mmu_idx);
  void* cpu() const { return tlb_.cpu; }

 private:
  // The last fill seen of a virtual page and MMU index whose physical page
  // is the catch-all space.
  struct Learned {
    std::uint32_t vpage = 0;
    std::uint32_t ppage = 0;
    std::uint32_t mmu_idx = kNoIndex;
  };
  static constexpr std::uint32_t kNoIndex = ~0u;
  static constexpr unsigned kLearnedBits = 10;
  std::size_t slot(std::uint32_t vpage, std::uint32_t mmu_idx) const {
    const std::uint32_t key = ((vpage >> tlb_.page_bits) ^ (mmu_idx << 20)) * 0x9E3779B1u;
    return key >> (32 - kLearnedBits);
  }
  // Whether the access may be served; `paddr` gets its physical address.
  bool target(void* env, std::uint32_t addr, unsigned size, std::uint32_t oi, bool write,
              std::uint32_t& paddr) const;

  uc_engine* uc_;
  EngineTlb tlb_;
  Bus& bus_;
  RamStores* stores_ = nullptr;  // whose runs serve it
  std::uint32_t page_mask_;
  const std::atomic<int>* hooks_;  // engine memory hooks set now
  std::array<Learned, std::size_t{1} << kLearnedBits> learned_{};
};

}  // namespace vxc5l
