#include "core/bus.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/cpu.h"
#include "core/io_direct.h"

namespace vxc5l {
namespace {

constexpr std::uint32_t kPage = 0x1000;
// The catch-all space is mapped in pieces of at most this size, on boundaries
// of it: taking a region out of the engine's map costs a flush of each of its
// pages, and a page opened for fetching takes its piece out (a few ms at the
// high vectors, some 60 ms elsewhere, not the half second the space above
// RAM's mirror cost in one). Each region more costs every later change of the
// engine's map, and so every board's start: smaller pieces cost more than
// they save.
constexpr std::uint64_t kGapPiece = std::uint64_t{256} << 20;
// The high vectors' megabyte is a piece of its own: the one place where the
// core fetches, by the architecture, from what is commonly no memory.
constexpr std::uint64_t kHighVectorPiece = 0xFFF00000;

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
      Page& page = add_page(base);
      page.claims.push_back({w, &device});
      (*groups_[group_of(base)])[page_of(base)] = {page.claims.data(),
                                                   page.claims.data() + page.claims.size()};
    }
  }
}

Bus::Page& Bus::add_page(std::uint32_t base) {
  for (auto& page : pages_) {
    if (page->base == base) return *page;
  }
  if (map_.in_flash(base) || map_.in_ram(base)) {
    throw std::runtime_error(std::string("device page: ") + uc_strerror(UC_ERR_MAP));
  }
  // A page opened for execution is a device page now, which the core cannot
  // execute from: it goes back to being a plain part of the catch-all.
  for (auto it = gaps_.begin(); it != gaps_.end(); ++it) {
    if ((*it)->executable && (*it)->base == base) {
      check(uc_mem_unmap(cpu_.uc(), base, kPage), "bus gap");
      gaps_.erase(it);
      map_gap(base, std::uint64_t{base} + kPage);
      break;
    }
  }
  std::unique_ptr<PageGroup>& group = groups_[group_of(base)];
  if (!group) group = std::make_unique<PageGroup>();
  pages_.push_back(std::make_unique<Page>(Page{base, {}}));
  return *pages_.back();
}

void Bus::finalize() {
  if (!gaps_.empty()) return;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> used = {
      {map_.flash_base, map_.flash_base + std::uint64_t{map_.flash_size}},
      {map_.ram_base, map_.ram_base + std::uint64_t{map_.ram_size}},
      {map_.ram_mirror_base, map_.ram_mirror_base + std::uint64_t{map_.ram_size}}};
  std::sort(used.begin(), used.end());
  std::uint64_t at = 0;
  for (const auto& [from, to] : used) {
    map_gaps(at, from);
    at = std::max(at, to);
  }
  map_gaps(at, 1ull << 32);
  const EngineTlb tlb = engine_tlb_of(cpu_.uc());
  if (tlb.found()) direct_ = std::make_unique<IoDirect>(cpu_.uc(), tlb, *this);
}

void Bus::map_gaps(std::uint64_t from, std::uint64_t to) {
  while (from < to) {
    std::uint64_t end = std::min(to, (from / kGapPiece + 1) * kGapPiece);
    if (from < kHighVectorPiece && end > kHighVectorPiece) end = kHighVectorPiece;
    map_gap(from, end);
    from = end;
  }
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
    if (g.executable || claims_at(page).begin != nullptr) return false;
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

std::uint32_t Bus::serve_read(std::uint32_t addr, unsigned width) {
  cpu_.sync_pc();
  const std::uint32_t value = read(addr, width);
  cpu_.end_access();
  return value;
}

void Bus::serve_write(std::uint32_t addr, unsigned width, std::uint64_t value) {
  cpu_.sync_pc();
  write(addr, width, mask(width, value));
  cpu_.end_access();
}

std::uint64_t Bus::on_gap_read(uc_engine*, std::uint64_t offset, unsigned size, void* r) {
  auto* region = static_cast<Region*>(r);
  return region->bus->serve_read(region->base + static_cast<std::uint32_t>(offset), size);
}

void Bus::on_gap_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                       void* r) {
  auto* region = static_cast<Region*>(r);
  region->bus->serve_write(region->base + static_cast<std::uint32_t>(offset), size, value);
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

std::uint32_t Bus::read(std::uint32_t addr, unsigned width) {
  const Slot claims = claims_at(addr);
  for (const Claim* c = claims.begin; c != claims.end; ++c) {
    if (addr < c->window.base || addr - c->window.base + width > c->window.size) continue;
    std::uint32_t value = 0;
    client_.begin_access();
    const bool ok = c->device->read(addr, width, value);
    client_.end_access();
    value = ok ? mask(width, value) : 0;
    report(AccessKind::kRead, addr, width, value, ok ? BusFault::kNone : BusFault::kRejected,
           c->device);
    return value;
  }
  report(AccessKind::kRead, addr, width, 0, BusFault::kNoDevice);
  return 0;
}

void Bus::write(std::uint32_t addr, unsigned width, std::uint32_t value) {
  const Slot claims = claims_at(addr);
  for (const Claim* c = claims.begin; c != claims.end; ++c) {
    if (addr < c->window.base || addr - c->window.base + width > c->window.size) continue;
    client_.begin_access();
    const bool ok = c->device->write(addr, width, value);
    client_.end_access();
    report(AccessKind::kWrite, addr, width, value, ok ? BusFault::kNone : BusFault::kRejected,
           c->device);
    return;
  }
  report(AccessKind::kWrite, addr, width, value, BusFault::kNoDevice);
}

void Bus::report_now(AccessKind kind, std::uint32_t addr, unsigned width, std::uint32_t value,
                     BusFault fault, const Device* device) {
  client_.begin_access();
  TraceEntry entry{client_.access_time(), cpu_.pc(),  kind, static_cast<std::uint8_t>(width),
                   addr,                  value,      fault == BusFault::kNone};
  client_.on_access(entry, fault, device);
  client_.end_access();
}

}  // namespace vxc5l
