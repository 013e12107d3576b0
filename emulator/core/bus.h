// The peripheral bus: every address that is neither flash nor RAM is one of
// the engine's MMIO regions around them; an access there reaches the model
// whose window holds it, and one that no model claims is reported.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "core/board.h"
#include "core/device.h"
#include "core/memory_map.h"

namespace vxc5l {

class Cpu;
class IoDirect;

enum class BusFault : std::uint8_t {
  kNone,
  kNoDevice,    // no model has a register there
  kRejected,    // the model has no register of that width there
  kFlashWrite,  // flash is read-only to the core
};

// What the bus needs from the board around each access.
class BusClient {
 public:
  virtual ~BusClient() = default;
  // Inside a model's callback or a report (the time is the accessing
  // instruction's own); kept here so that marking it costs no call.
  void begin_access() { ++in_access; }
  void end_access() { --in_access; }
  virtual Picos access_time() const = 0;
  // Whether an accepted access at `addr` is reported at all: to the trace, or
  // to a sink that is shown it.
  bool tracing(std::uint32_t addr) const { return trace_on || (sink_on && sink_wants(addr)); }
  // A window of size 0 stands for the whole address space.
  bool sink_wants(std::uint32_t addr) const {
    return sink_window.size == 0 || addr - sink_window.base < sink_window.size;
  }
  // `device`: the model that refused the access (kRejected).
  virtual void on_access(const TraceEntry& entry, BusFault fault, const Device* device) = 0;

  int in_access = 0;
  bool trace_on = false;
  bool sink_on = false;      // a trace sink is set
  Window sink_window{0, 0};  // what the sink is shown
};

class Bus {
 public:
  Bus(Cpu& cpu, const MemoryMap& map, BusClient& client);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Adds the pages of its windows; an access there reaches the device
  // whether or not the board has run already.
  void attach(Device& device);
  // Maps the catch-all regions around flash and RAM, once, before the first
  // run: every address that is no memory is one of them, device pages
  // included, and the bus hands each access to the device of its page.
  void finalize();
  // Makes the page at `page` of the catch-all space a region of its own that
  // the engine may execute from (see fetch_pages.h); false when the page is
  // not in that space, holds a device or is open already.
  bool open_gap_page_for_fetch(std::uint32_t page);

  // Neither flash nor RAM: the catch-all space.
  bool is_catch_all(std::uint32_t addr) const { return !map_.in_flash(addr) && !map_.in_ram(addr); }
  // An access to the catch-all space as its regions' callbacks take it (the
  // engine's helpers hand some over directly: see io_direct.h).
  std::uint32_t serve_read(std::uint32_t addr, unsigned width);
  void serve_write(std::uint32_t addr, unsigned width, std::uint64_t value);

  // Flash bytes the core wrote since the last call (to be undone).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> take_flash_writes();
  bool has_flash_writes() const { return !flash_writes_.empty(); }

 private:
  struct Claim {
    Window window;
    Device* device;
  };
  struct Page {
    std::uint32_t base;
    std::vector<Claim> claims;
  };
  struct Region {
    Bus* bus;
    std::uint32_t base;
    std::uint64_t size;
    bool executable = false;
  };
  // The claims of each device page by address: 1024 groups of 4 MiB, each of
  // 1024 pages, a group only where a device has a page.
  struct Slot {
    const Claim* begin = nullptr;
    const Claim* end = nullptr;
  };
  static constexpr unsigned kPageBits = 12;
  static constexpr unsigned kGroupBits = 10;
  using PageGroup = std::array<Slot, std::size_t{1} << kGroupBits>;

  static std::uint64_t on_gap_read(uc_engine*, std::uint64_t offset, unsigned size, void* region);
  static void on_gap_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                           void* region);
  static bool on_write_prot(uc_engine*, uc_mem_type, std::uint64_t addr, int size,
                            std::int64_t value, void* self);
  static bool on_unmapped(uc_engine*, uc_mem_type, std::uint64_t addr, int size,
                          std::int64_t value, void* self);

  static std::size_t group_of(std::uint32_t addr) { return addr >> (kPageBits + kGroupBits); }
  static std::size_t page_of(std::uint32_t addr) {
    return (addr >> kPageBits) & ((1u << kGroupBits) - 1);
  }
  Slot claims_at(std::uint32_t addr) const {
    const PageGroup* group = groups_[group_of(addr)].get();
    return group ? (*group)[page_of(addr)] : Slot{};
  }
  Page& add_page(std::uint32_t base);
  Region* map_gap(std::uint64_t from, std::uint64_t to);
  void map_gaps(std::uint64_t from, std::uint64_t to);  // in pieces (kGapPiece)
  std::uint32_t read(std::uint32_t addr, unsigned width);
  void write(std::uint32_t addr, unsigned width, std::uint32_t value);
  void report(AccessKind kind, std::uint32_t addr, unsigned width, std::uint32_t value,
              BusFault fault, const Device* device = nullptr) {
    if (fault != BusFault::kNone || client_.tracing(addr))
      report_now(kind, addr, width, value, fault, device);
  }
  void report_now(AccessKind kind, std::uint32_t addr, unsigned width, std::uint32_t value,
                  BusFault fault, const Device* device);

  Cpu& cpu_;
  const MemoryMap map_;
  BusClient& client_;
  std::vector<std::unique_ptr<Page>> pages_;
  std::array<std::unique_ptr<PageGroup>, std::size_t{1} << (32 - kPageBits - kGroupBits)> groups_;
  std::vector<std::unique_ptr<Region>> gaps_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> flash_writes_;
  std::unique_ptr<IoDirect> direct_;
};

}  // namespace vxc5l
