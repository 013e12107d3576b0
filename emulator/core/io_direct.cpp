#include "core/io_direct.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/bus.h"
#include "core/ram_stores.h"

namespace vxc5l {

constinit thread_local IoDirect* io_direct_serving = nullptr;
constinit thread_local HelperCall* io_probe_call = nullptr;

namespace {

constinit thread_local std::uint64_t served_here = 0;

// Of the memory operation in a helper's operation index: its size, sign,
// byte swap and alignment bits, above the MMU index.
constexpr unsigned kIndexBits = 4;
constexpr std::uint32_t kSwap = 8;
constexpr std::uint32_t kAlignMask = 7u << 4;

// Boards may outlive the program's static objects (one held by a static is
// destroyed at exit, and the engine fills its TLB on the way): what they use
// here is never destroyed.
struct Registry {
  std::mutex mutex;
  std::vector<std::pair<uc_engine*, EngineTlb>> checked;
  std::vector<std::pair<uc_engine*, std::unique_ptr<std::atomic<int>>>> hook_counts;
  std::vector<IoDirect*> live;
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}
std::atomic<int> live_count{0};

// Kept until the engine closes (forget_engine()): a hook may be removed after
// the board's bus is gone.
std::atomic<int>& hooks_of(uc_engine* uc) {
  auto& counts = registry().hook_counts;
  for (auto& [engine, count] : counts) {
    if (engine == uc) return *count;
  }
  counts.emplace_back(uc, std::make_unique<std::atomic<int>>(0));
  return *counts.back().second;
}

}  // namespace

void note_engine_tlb(uc_engine* uc, const EngineTlb& tlb) {
  const std::lock_guard<std::mutex> lock(registry().mutex);
  std::erase_if(registry().checked, [uc](const auto& c) { return c.first == uc; });
  if (tlb.found()) registry().checked.emplace_back(uc, tlb);
}

EngineTlb engine_tlb_of(uc_engine* uc) {
  const std::lock_guard<std::mutex> lock(registry().mutex);
  for (const auto& [engine, tlb] : registry().checked) {
    if (engine == uc) return tlb;
  }
  return {};
}

void forget_engine(uc_engine* uc) {
  const std::lock_guard<std::mutex> lock(registry().mutex);
  std::erase_if(registry().checked, [uc](const auto& c) { return c.first == uc; });
  std::erase_if(registry().hook_counts, [uc](const auto& c) { return c.first == uc; });
}

uc_err add_memory_hook(uc_engine* uc, uc_hook* hook, int types, void* callback, void* user_data,
                       std::uint64_t begin, std::uint64_t end) {
  std::atomic<int>* count = nullptr;
  {
    const std::lock_guard<std::mutex> lock(registry().mutex);
    count = &hooks_of(uc);
  }
  // Counted first: no access may be served once the hook can see it.
  count->fetch_add(1, std::memory_order_acq_rel);
  const uc_err err = uc_hook_add(uc, hook, types, callback, user_data, begin, end);
  if (err != UC_ERR_OK) count->fetch_sub(1, std::memory_order_acq_rel);
  return err;
}

uc_err remove_memory_hook(uc_engine* uc, uc_hook hook) {
  const uc_err err = uc_hook_del(uc, hook);
  if (err == UC_ERR_OK) {
    const std::lock_guard<std::mutex> lock(registry().mutex);
    hooks_of(uc).fetch_sub(1, std::memory_order_acq_rel);
  }
  return err;
}

void io_direct_fill(void* cpu, std::uint32_t vaddr, std::uint64_t paddr, int mmu_idx) {
  IoDirect* serving = io_direct_serving;
  if (serving && serving->cpu() == cpu) {
    serving->on_fill(vaddr, paddr, mmu_idx);
    return;
  }
  // A fill of an engine whose board is not the one serving on this thread
  // (or of one run outside its board's slices): rare, but none may go unseen.
  if (live_count.load(std::memory_order_acquire) == 0) return;
  const std::lock_guard<std::mutex> lock(registry().mutex);
  for (IoDirect* d : registry().live) {
    if (d->cpu() == cpu) d->on_fill(vaddr, paddr, mmu_idx);
  }
}

std::uint64_t io_direct_served() { return served_here; }

IoDirect::IoDirect(uc_engine* uc, const EngineTlb& tlb, Bus& bus)
    : uc_(uc), tlb_(tlb), bus_(bus), page_mask_(~((std::uint32_t{1} << tlb.page_bits) - 1)) {
  {
    const std::lock_guard<std::mutex> lock(registry().mutex);
    hooks_ = &hooks_of(uc);
    registry().live.push_back(this);
    live_count.fetch_add(1, std::memory_order_acq_rel);
  }
  stores_ = RamStores::set_direct(uc, this);
}

IoDirect::~IoDirect() {
  // The board's RAM goes after its bus.
  if (stores_) stores_->clear_direct();
  if (io_direct_serving == this) io_direct_serving = nullptr;
  const std::lock_guard<std::mutex> lock(registry().mutex);
  std::erase(registry().live, this);
  live_count.fetch_sub(1, std::memory_order_acq_rel);
}

void IoDirect::on_fill(std::uint32_t vaddr, std::uint64_t paddr, int mmu_idx) {
  if (mmu_idx < 0) return;
  const std::uint32_t vpage = vaddr & page_mask_;
  const auto index = static_cast<std::uint32_t>(mmu_idx);
  Learned& l = learned_[slot(vpage, index)];
  const auto ppage = static_cast<std::uint32_t>(paddr) & page_mask_;
  if (paddr >> 32 == 0 && bus_.is_catch_all(vpage) && bus_.is_catch_all(ppage)) {
    l = {vpage, ppage, index};
  } else if (l.vpage == vpage && l.mmu_idx == index) {
    l = {};  // the page is something else now
  }
}

bool IoDirect::target(void* env, std::uint32_t addr, unsigned size, std::uint32_t oi, bool write,
                      std::uint32_t& paddr) const {
  if (env != tlb_.env || (addr & (size - 1)) != 0 ||
      hooks_->load(std::memory_order_relaxed) != 0) {
    return false;
  }
  const std::uint32_t op = oi >> kIndexBits;
  const std::uint32_t align = op & kAlignMask;
  if ((op & kSwap) != 0 || (align != 0 && align != kAlignMask)) return false;
  const std::uint32_t mmu_idx = oi & ((1u << kIndexBits) - 1);
  if (mmu_idx >= tlb_.mmu_modes) return false;
  const TlbPair pair =
      tlb_pair_at(env, tlb_.fast_at + static_cast<std::ptrdiff_t>(sizeof(TlbPair) * mmu_idx));
  const std::uint32_t tag = tlb_tag(pair, addr, tlb_.page_bits, write);
  const std::uint32_t vpage = addr & page_mask_;
  if (tag != (vpage | tlb_.mmio)) return false;
  const Learned& l = learned_[slot(vpage, mmu_idx)];
  if (l.vpage != vpage || l.mmu_idx != mmu_idx) return false;
  paddr = l.ppage | (addr & ~page_mask_);
  return true;
}

bool IoDirect::load(void* env, std::uint32_t addr, unsigned size, std::uint32_t oi,
                    std::uintptr_t ra, std::uint32_t& value) {
  std::uint32_t paddr = 0;
  if (!target(env, addr, size, oi, false, paddr)) return false;
  // Where the engine records the access in progress, as it would.
  std::memcpy(static_cast<std::uint8_t*>(env) + tlb_.io_pc_at, &ra, sizeof ra);
  ++served_here;
  value = bus_.serve_read(paddr, size);
  return true;
}

bool IoDirect::store(void* env, std::uint32_t addr, unsigned size, std::uint32_t oi,
                     std::uintptr_t ra, std::uint32_t value) {
  std::uint32_t paddr = 0;
  if (!target(env, addr, size, oi, true, paddr)) return false;
  std::memcpy(static_cast<std::uint8_t*>(env) + tlb_.io_pc_at, &ra, sizeof ra);
  ++served_here;
  bus_.serve_write(paddr, size, value);
  return true;
}

}  // namespace vxc5l
