// The peripheral bus: every device window reaches its model through the
// engine's MMIO pages, and every other address that is neither flash nor RAM
// is caught as well, so that no access goes unreported.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "core/board.h"
#include "core/device.h"
#include "core/memory_map.h"

namespace vxc5l {

class Cpu;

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
  virtual void begin_access() = 0;
  virtual void end_access() = 0;
  virtual Picos access_time() const = 0;
  // Whether an accepted access at `addr` is reported at all.
  virtual bool tracing(std::uint32_t addr) const = 0;
  // `device`: the model that refused the access (kRejected).
  virtual void on_access(const TraceEntry& entry, BusFault fault, const Device* device) = 0;
};

class Bus {
 public:
  Bus(Cpu& cpu, const MemoryMap& map, BusClient& client);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  void attach(Device& device);  // maps the pages of its windows
  // Maps the catch-all regions around flash, RAM and the device pages; done
  // before a run whenever devices were attached since.
  void finalize();
  // Makes the page at `page` of the catch-all space a region of its own that
  // the engine may execute from (see fetch_pages.h); false when the page is
  // not in that space or is open already.
  bool open_gap_page_for_fetch(std::uint32_t page);

  // Flash bytes the core wrote since the last call (to be undone).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> take_flash_writes();

 private:
  struct Claim {
    Window window;
    Device* device;
  };
  struct Page {
    Bus* bus;
    std::uint32_t base;
    std::vector<Claim> claims;
  };
  struct Region {
    Bus* bus;
    std::uint32_t base;
    std::uint64_t size;
    bool executable = false;
  };

  static std::uint64_t on_page_read(uc_engine*, std::uint64_t offset, unsigned size, void* page);
  static void on_page_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                            void* page);
  static std::uint64_t on_gap_read(uc_engine*, std::uint64_t offset, unsigned size, void* region);
  static void on_gap_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                           void* region);
  static bool on_write_prot(uc_engine*, uc_mem_type, std::uint64_t addr, int size,
                            std::int64_t value, void* self);
  static bool on_unmapped(uc_engine*, uc_mem_type, std::uint64_t addr, int size,
                          std::int64_t value, void* self);

  Region* map_gap(std::uint64_t from, std::uint64_t to);
  std::uint32_t read(const Page* page, std::uint32_t addr, unsigned width);
  void write(const Page* page, std::uint32_t addr, unsigned width, std::uint32_t value);
  void report(AccessKind kind, std::uint32_t addr, unsigned width, std::uint32_t value,
              BusFault fault, const Device* device = nullptr);

  Cpu& cpu_;
  const MemoryMap map_;
  BusClient& client_;
  std::map<std::uint32_t, std::unique_ptr<Page>> pages_;
  std::vector<std::unique_ptr<Region>> gaps_;
  bool dirty_ = true;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> flash_writes_;
};

}  // namespace vxc5l
