#include "core/bus.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/cpu.h"

namespace vxc5l {
namespace {

constexpr std::uint32_t kPage = 0x1000;

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

std::uint32_t mask(unsigned width, std::uint64_t value) {
  return width >= 4 ? static_cast<std::uint32_t>(value)
                    : static_cast<std::uint32_t>(value & ((1ull << (8 * width)) - 1));
}

}  // namespace

Bus::Bus(Cpu& cpu, const MemoryMap& map, BusClient& client)
    : cpu_(cpu), map_(map), client_(client) {
  uc_hook h;
  check(uc_hook_add(cpu_.uc(), &h, UC_HOOK_MEM_WRITE_PROT,
                    reinterpret_cast<void*>(&Bus::on_write_prot), this, 1, 0),
        "write-protect hook");
  check(uc_hook_add(cpu_.uc(), &h, UC_HOOK_MEM_READ_UNMAPPED | UC_HOOK_MEM_WRITE_UNMAPPED,
                    reinterpret_cast<void*>(&Bus::on_unmapped), this, 1, 0),
        "unmapped hook");
}

Bus::~Bus() = default;

void Bus::attach(Device& device) {
  for (const Window& w : device.windows()) {
    if (w.size == 0) continue;
    const std::uint64_t end = std::uint64_t{w.base} + w.size;
    for (std::uint64_t p = w.base & ~std::uint64_t{kPage - 1}; p < end; p += kPage) {
      const auto base = static_cast<std::uint32_t>(p);
      auto [it, added] = pages_.try_emplace(base);
      if (added) {
        if (!gaps_.empty()) {  // the catch-all may cover this page: rebuild it first
          for (auto& g : gaps_) uc_mem_unmap(cpu_.uc(), g->base, g->size);
          gaps_.clear();
        }
        it->second = std::make_unique<Page>(Page{this, base, {}});
        check(uc_mmio_map(cpu_.uc(), base, kPage, &Bus::on_page_read, it->second.get(),
                          &Bus::on_page_write, it->second.get()),
              "device page");
      }
      it->second->claims.push_back({w, &device});
    }
  }
  dirty_ = true;
}

void Bus::finalize() {
  if (!dirty_) return;
  for (auto& g : gaps_) uc_mem_unmap(cpu_.uc(), g->base, g->size);
  gaps_.clear();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> used = {
      {map_.flash_base, map_.flash_base + std::uint64_t{map_.flash_size}},
      {map_.ram_base, map_.ram_base + std::uint64_t{map_.ram_size}},
      {map_.ram_mirror_base, map_.ram_mirror_base + std::uint64_t{map_.ram_size}}};
  for (const auto& [base, page] : pages_) used.emplace_back(base, std::uint64_t{base} + kPage);
  std::sort(used.begin(), used.end());
  std::uint64_t at = 0;
  for (const auto& [from, to] : used) {
    map_gap(at, from);
    at = std::max(at, to);
  }
  map_gap(at, 1ull << 32);
  dirty_ = false;
}

Bus::Region* Bus::map_gap(std::uint64_t from, std::uint64_t to) {
  if (to <= from) return nullptr;
  auto region = std::make_unique<Region>(Region{this, static_cast<std::uint32_t>(from), to - from});
  check(uc_mmio_map(cpu_.uc(), from, to - from, &Bus::on_gap_read, region.get(),
                    &Bus::on_gap_write, region.get()),
        "bus gap");
  gaps_.push_back(std::move(region));
  return gaps_.back().get();
}

bool Bus::open_gap_page_for_fetch(std::uint32_t page) {
  page &= ~(kPage - 1);
  for (auto it = gaps_.begin(); it != gaps_.end(); ++it) {
    const Region g = **it;
    if (page < g.base || page - g.base >= g.size) continue;
    if (g.executable) return false;
    // Split it here rather than letting the engine split it: the engine's
    // pieces would keep the whole region's callback data, and so its base,
    // while their offsets start at their own beginnings.
    check(uc_mem_unmap(cpu_.uc(), g.base, g.size), "bus gap");
    gaps_.erase(it);
    map_gap(g.base, page);
    Region* opened = map_gap(page, std::uint64_t{page} + kPage);
    map_gap(std::uint64_t{page} + kPage, std::uint64_t{g.base} + g.size);
    check(uc_mem_protect(cpu_.uc(), page, kPage, UC_PROT_ALL), "bus gap");
    opened->executable = true;
    return true;
  }
  return false;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> Bus::take_flash_writes() {
  return std::exchange(flash_writes_, {});
}

std::uint64_t Bus::on_page_read(uc_engine*, std::uint64_t offset, unsigned size, void* p) {
  auto* page = static_cast<Page*>(p);
  page->bus->cpu_.sync_pc();
  const std::uint32_t value =
      page->bus->read(page, page->base + static_cast<std::uint32_t>(offset), size);
  page->bus->cpu_.end_access();
  return value;
}

void Bus::on_page_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                        void* p) {
  auto* page = static_cast<Page*>(p);
  page->bus->cpu_.sync_pc();
  page->bus->write(page, page->base + static_cast<std::uint32_t>(offset), size,
                   mask(size, value));
  page->bus->cpu_.end_access();
}

std::uint64_t Bus::on_gap_read(uc_engine*, std::uint64_t offset, unsigned size, void* r) {
  auto* region = static_cast<Region*>(r);
  region->bus->cpu_.sync_pc();
  region->bus->report(AccessKind::kRead, region->base + static_cast<std::uint32_t>(offset), size,
                      0, BusFault::kNoDevice);
  region->bus->cpu_.end_access();
  return 0;
}

void Bus::on_gap_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                       void* r) {
  auto* region = static_cast<Region*>(r);
  region->bus->cpu_.sync_pc();
  region->bus->report(AccessKind::kWrite, region->base + static_cast<std::uint32_t>(offset), size,
                      mask(size, value), BusFault::kNoDevice);
  region->bus->cpu_.end_access();
}

bool Bus::on_write_prot(uc_engine*, uc_mem_type, std::uint64_t addr, int size, std::int64_t value,
                        void* self) {
  auto* bus = static_cast<Bus*>(self);
  bus->cpu_.sync_fault_pc();
  const auto a = static_cast<std::uint32_t>(addr);
  const auto width = static_cast<unsigned>(size);
  bus->report(AccessKind::kWrite, a, width, mask(width, static_cast<std::uint64_t>(value)),
              BusFault::kFlashWrite);
  // Letting the engine go on keeps the instruction whole (base write-back and
  // all); the bytes it puts into flash are put back after the slice.
  bus->flash_writes_.emplace_back(a, width);
  bus->cpu_.stop_after_current();
  bus->cpu_.end_access();
  return true;
}

bool Bus::on_unmapped(uc_engine*, uc_mem_type type, std::uint64_t addr, int size,
                      std::int64_t value, void* self) {
  auto* bus = static_cast<Bus*>(self);
  const auto width = static_cast<unsigned>(size);
  bus->report(type == UC_MEM_READ_UNMAPPED ? AccessKind::kRead : AccessKind::kWrite,
              static_cast<std::uint32_t>(addr), width,
              mask(width, static_cast<std::uint64_t>(value)), BusFault::kNoDevice);
  return false;
}

std::uint32_t Bus::read(const Page* page, std::uint32_t addr, unsigned width) {
  for (const Claim& c : page->claims) {
    if (addr < c.window.base || addr - c.window.base + width > c.window.size) continue;
    std::uint32_t value = 0;
    client_.begin_access();
    const bool ok = c.device->read(addr, width, value);
    client_.end_access();
    value = ok ? mask(width, value) : 0;
    report(AccessKind::kRead, addr, width, value, ok ? BusFault::kNone : BusFault::kRejected,
           c.device);
    return value;
  }
  report(AccessKind::kRead, addr, width, 0, BusFault::kNoDevice);
  return 0;
}

void Bus::write(const Page* page, std::uint32_t addr, unsigned width, std::uint32_t value) {
  for (const Claim& c : page->claims) {
    if (addr < c.window.base || addr - c.window.base + width > c.window.size) continue;
    client_.begin_access();
    const bool ok = c.device->write(addr, width, value);
    client_.end_access();
    report(AccessKind::kWrite, addr, width, value, ok ? BusFault::kNone : BusFault::kRejected,
           c.device);
    return;
  }
  report(AccessKind::kWrite, addr, width, value, BusFault::kNoDevice);
}

void Bus::report(AccessKind kind, std::uint32_t addr, unsigned width, std::uint32_t value,
                 BusFault fault, const Device* device) {
  if (fault == BusFault::kNone && !client_.tracing(addr)) return;
  client_.begin_access();
  TraceEntry entry{client_.access_time(), cpu_.pc(),  kind, static_cast<std::uint8_t>(width),
                   addr,                  value,      fault == BusFault::kNone};
  client_.on_access(entry, fault, device);
  client_.end_access();
}

}  // namespace vxc5l
