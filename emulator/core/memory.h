// The board's memories as its map places them: the flash and the on-chip RAM,
// which the bus shows at two physical addresses backed by one host buffer, so
// both views reach the same cells.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/memory_map.h"

namespace vxc5l {

class Cpu;
class RamStores;

// Puts `fill` over [at, at + size) of a private mapping: pieces of a small
// file of the pattern mapped privately over it where they fit, so that a page
// nothing writes reads the pattern without being copied or even allocated;
// the rest is written. True when every page is the file's. Each piece is a
// mapping of its own: copies that are kept by the thousand take larger ones.
inline constexpr std::size_t kFillPiece = 256u << 10;
inline constexpr std::size_t kKeptFillPiece = 2u << 20;
bool fill_lazily(std::uint8_t* at, std::size_t size, std::uint8_t fill,
                 std::size_t piece = kFillPiece);

class Memory {
 public:
  Memory(Cpu& cpu, const MemoryMap& map);  // maps flash and both RAM views
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Host view of a physical range inside flash or RAM; nullptr otherwise.
  std::uint8_t* host(std::uint32_t paddr, std::size_t size);
  const std::uint8_t* host(std::uint32_t paddr, std::size_t size) const;
  bool is_flash(std::uint32_t paddr) const { return map_.in_flash(paddr); }
  const MemoryMap& map() const { return map_; }

  // The image as loaded; CPU writes to flash are undone from it.
  void load_flash(std::uint32_t paddr, std::span<const std::uint8_t> bytes);
  void clear_flash();
  void restore_flash(std::uint32_t paddr, std::size_t size);
  void fill_ram();
  // True when every RAM page is a private mapping of the fill's file (see
  // fill_lazily): a page no store has reached is still the file's own.
  bool ram_fill_mapped() const { return ram_fill_mapped_; }
  // Drops what the engine translated from RAM (both views, the MMU off).
  void drop_ram_code();

  // True while RAM stores run on the engine's fast path (see ram_stores.h).
  bool fast_ram_stores() const;

  std::span<std::uint8_t> ram() { return {ram_, map_.ram_size}; }
  std::span<const std::uint8_t> ram() const { return {ram_, map_.ram_size}; }

  // Virtual to physical through the short-descriptor translation table when
  // the MMU is on; false when a privileged access (an instruction fetch with
  // `fetch`) would fault there.
  bool translate(std::uint32_t vaddr, std::uint32_t& paddr, bool fetch = false) const;
  // The other view's address of a RAM address; the address itself otherwise.
  std::uint32_t alias(std::uint32_t paddr) const { return map_.alias(paddr); }
  RamStores* ram_stores() const { return ram_stores_.get(); }
  // Reads through the translation (code and data alike); false if any byte
  // is not memory.
  bool read_virtual(std::uint32_t vaddr, void* out, std::size_t size) const;

 private:
  bool read_phys_word(std::uint32_t paddr, std::uint32_t& value) const;

  Cpu& cpu_;
  const MemoryMap map_;
  std::uint8_t* flash_ = nullptr;  // anonymous mappings: zero and lazily backed
  std::uint8_t* ram_ = nullptr;
  bool ram_fill_mapped_ = false;
  std::vector<std::uint8_t> image_;  // flash as loaded (grows to the image's end)
  std::unique_ptr<RamStores> ram_stores_;
};

}  // namespace vxc5l
