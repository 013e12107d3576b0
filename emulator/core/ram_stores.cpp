/*
 * Stands between Unicorn and two of its TLB functions, so that entries for RAM pages without
 * translated code can be marked dirty as soon as they are filled. The wrappers at the end call the
 * engine's original first, then pass the event on: a fill goes to the RamStores running on this
 * thread, a code notice to the one registered for that engine. Both meet in code_, one flag per
 * page of the host buffer: a fill reads the flag, and a notice sets it and sweeps the entries
 * filled earlier.
 */
#include "core/ram_stores.h"

#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <mutex>

#include "core/io_direct.h"

namespace vxc5l {
namespace {

// The engine's own functions (its ARM target), by the signatures of the
// release served. Ours below take their names; these are the originals.
struct Engine {
  using SetPage = void (*)(void* cpu, std::uint32_t vaddr, std::uint64_t paddr, std::uint32_t attrs,
                           int prot, int mmu_idx, std::uint32_t size);
  using ProtectCode = void (*)(uc_engine* uc, std::uint64_t ram_addr);
  using SetDirty = void (*)(void* cpu, std::uint32_t vaddr);
  using ResetDirty = void (*)(void* cpu, std::uintptr_t host, std::uint64_t length);
  using MapRam = void* (*)(uc_engine* uc, void* block, std::uint64_t ram_addr);

  SetPage set_page = nullptr;
  ProtectCode protect_code = nullptr;
  SetDirty set_dirty = nullptr;
  ResetDirty reset_dirty = nullptr;
  MapRam map_ram = nullptr;
  bool usable = false;
};

// RTLD_NEXT searches only the objects loaded after this one, so the two names defined below
// resolve to the engine's own functions. An ordinary lookup could return our wrapper, which would
// then call itself.
template <typename F>
F find(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The lookup runs once, on the first call, and the static's initialisation is thread-safe. One
// missing symbol is enough to leave usable false.
const Engine& the_engine() {
  static const Engine e = [] {
    Engine r;
    r.set_page = find<Engine::SetPage>("tlb_set_page_with_attrs_arm");
    r.protect_code = find<Engine::ProtectCode>("tlb_protect_code_arm");
    r.set_dirty = find<Engine::SetDirty>("tlb_set_dirty_arm");
    r.reset_dirty = find<Engine::ResetDirty>("tlb_reset_dirty_arm");
    r.map_ram = find<Engine::MapRam>("qemu_map_ram_ptr_arm");
    unsigned major = 0, minor = 0;
    const unsigned version = uc_version(&major, &minor);
    // The shift drops the version's low byte: 0x020001FF >> 8 gives 0x020001, so values that
    // differ only in that byte are accepted alike.
    r.usable = (version >> 8) == 0x020001 && r.set_page && r.protect_code && r.set_dirty &&
               r.reset_dirty && r.map_ram;
    return r;
  }();
  return e;
}

constexpr int kPageWrite = 2;  // the engine's PAGE_WRITE

// Never destroyed: a board held by a static object outlives the others.
std::mutex& registry_mutex = *new std::mutex;
std::vector<RamStores*>& registry = *new std::vector<RamStores*>;
// Kept per thread, so a TLB fill finds its RamStores without taking the registry lock.
thread_local RamStores* running = nullptr;
thread_local void* last_fill_cpu = nullptr;

// Tries the thread's running RamStores without the lock and scans the registry only when that
// serves another engine or none. The result is used after the lock is released, so the RamStores
// must outlive the caller's use of it.
RamStores* stores_of(uc_engine* uc) {
  if (running && running->engine() == uc) return running;
  const std::lock_guard<std::mutex> lock(registry_mutex);
  const auto it = std::find_if(registry.begin(), registry.end(),
                               [uc](const RamStores* s) { return s->engine() == uc; });
  return it == registry.end() ? nullptr : *it;
}

}  // namespace

RamStores::RamStores(uc_engine* uc, std::uint8_t* host, std::size_t size,
                     std::initializer_list<std::uint32_t> bases)
    : uc_(uc), host_(host), size_(size), bases_(bases) {
  std::uint32_t page = 0;
  // Returning here leaves the object disabled and out of the registry: code notices and set_direct
  // then find nothing for this engine.
  if (!the_engine().usable || uc_ctl_get_page_size(uc_, &page) != UC_ERR_OK ||
      !std::has_single_bit(page) || page < 1024) {
    return;
  }
  page_bits_ = static_cast<std::uint32_t>(std::countr_zero(page));
  // The extra flag covers a partial last page: with 4 KiB pages and a size of 0x1800, the shift
  // gives 1, yet offsets from 0x1000 on need flag 1.
  code_.assign((size_ >> page_bits_) + 1, false);
  enabled_ = true;
  const std::lock_guard<std::mutex> lock(registry_mutex);
  registry.push_back(this);
}

RamStores::~RamStores() {
  if (running == this) running = nullptr;
  const std::lock_guard<std::mutex> lock(registry_mutex);
  registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
}

// Saves what was active and replaces it, so nested runs on one thread unwind in order. A disabled
// RamStores gets no fills but still hands over its direct path.
RamStores::Running::Running(RamStores* stores)
    : previous_(running), previous_direct_(io_direct_serving) {
  running = stores && stores->enabled_ ? stores : nullptr;
  io_direct_serving = stores ? stores->direct_ : nullptr;
}

RamStores::Running::~Running() {
  running = previous_;
  io_direct_serving = previous_direct_;
}

RamStores* RamStores::set_direct(uc_engine* uc, IoDirect* direct) {
  RamStores* stores = stores_of(uc);
  if (stores) stores->direct_ = direct;
  return stores;
}

// Addresses in different views that name the same cell give the same host pointer, which is why
// one flag per host page is enough.
const std::uint8_t* RamStores::host_of(std::uint64_t paddr) const {
  for (std::uint32_t base : bases_) {
    if (paddr >= base && paddr - base < size_) return host_ + (paddr - base);
  }
  return nullptr;
}

void* RamStores::last_engine_cpu() { return last_fill_cpu; }

// Clears pages recorded by keep_on_slow_path as well, so a caller that still needs those must ask
// again. TLB entries are left as they are.
void RamStores::forget_code() { std::fill(code_.begin(), code_.end(), false); }

// The first CPU seen is the one served from then on; fills for another are ignored. Read-only
// fills are counted too, before the write test.
void RamStores::on_fill(void* cpu, std::uint32_t vaddr, std::uint64_t paddr, int prot) {
  if (!cpu_) cpu_ = cpu;
  if (cpu != cpu_) return;
  ++fills_;
  if (!(prot & kPageWrite)) return;
  const std::uint64_t page_mask = ~((std::uint64_t{1} << page_bits_) - 1);
  const std::uint8_t* host = host_of(paddr & page_mask);
  if (!host || code_[static_cast<std::size_t>(host - host_) >> page_bits_]) return;
  the_engine().set_dirty(cpu, vaddr & static_cast<std::uint32_t>(page_mask));
}

void RamStores::on_code(std::uint64_t ram_addr) {
  if (ram_addr == ~std::uint64_t{0}) return;
  ++code_notices_;
  // ram_addr is the engine's own RAM numbering, not a physical address, so the engine has to turn
  // it into a host pointer before it can be compared with the buffer.
  const auto host = reinterpret_cast<std::uintptr_t>(the_engine().map_ram(uc_, nullptr, ram_addr));
  const auto base = reinterpret_cast<std::uintptr_t>(host_);
  if (host < base || host - base >= size_) return;  // flash, say
  const std::size_t page = (host - base) >> page_bits_;
  if (code_[page]) return;
  code_[page] = true;
  // Entries filled before now lost the mark; the engine's own sweep puts it
  // back on all that reach this host page, through either view.
  if (cpu_) {
    the_engine().reset_dirty(cpu_, base + (page << page_bits_), std::uint64_t{1} << page_bits_);
  }
}

// Shares its flag with on_code, so later fills leave the page alone and for_each_code_range
// reports it as well.
void RamStores::keep_on_slow_path(std::uint32_t paddr) {
  if (!enabled_) return;  // every store takes it anyway
  const std::uint8_t* host = host_of(paddr);
  if (!host) return;
  const std::size_t page = static_cast<std::size_t>(host - host_) >> page_bits_;
  if (code_[page]) return;
  code_[page] = true;
  if (cpu_) {
    the_engine().reset_dirty(cpu_, reinterpret_cast<std::uintptr_t>(host_) + (page << page_bits_),
                             std::uint64_t{1} << page_bits_);
  }
}

}  // namespace vxc5l

// The engine calls these through its symbol table. Each passes the call on
// unchanged and then lets the board's RAM record see it.
extern "C" {

void tlb_set_page_with_attrs_arm(void* cpu, std::uint32_t vaddr, std::uint64_t paddr,
                                 std::uint32_t attrs, int prot, int mmu_idx, std::uint32_t size) {
  // The original goes first because it creates the entry that on_fill then marks.
  vxc5l::the_engine().set_page(cpu, vaddr, paddr, attrs, prot, mmu_idx, size);
  vxc5l::last_fill_cpu = cpu;
  if (vxc5l::running) vxc5l::running->on_fill(cpu, vaddr, paddr, prot);
  vxc5l::io_direct_fill(cpu, vaddr, paddr, mmu_idx);
}

void tlb_protect_code_arm(uc_engine* uc, std::uint64_t ram_addr) {
  vxc5l::the_engine().protect_code(uc, ram_addr);
  if (!vxc5l::the_engine().usable) return;
  // Not tied to Running as fills are: code translated outside a run must be recorded too, or a
  // later fill would take its page for free of code.
  if (vxc5l::RamStores* stores = vxc5l::stores_of(uc)) stores->on_code(ram_addr);
}

}  // extern "C"
