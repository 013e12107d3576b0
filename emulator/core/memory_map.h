// Where a board's memories sit on the bus: the flash the image is loaded
// into, the on-chip RAM (one store of cells seen at two physical addresses)
// with its power-on content, and the two places the core itself uses to call
// into the firmware. The core takes it from the board (BoardOptions::memory);
// each board describes its own in emulator/board/.
#pragma once

#include <cstdint>

namespace vxc5l {

struct MemoryMap {
  std::uint32_t flash_base = 0;
  std::uint32_t flash_size = 0;
  std::uint32_t ram_base = 0;         // the RAM's first view (offset 0 of the store)
  std::uint32_t ram_mirror_base = 0;  // its second view, onto the same cells
  std::uint32_t ram_size = 0;
  std::uint8_t ram_fill = 0;          // every RAM byte at power-on
  // A RAM area no firmware region uses, for structures passed by pointer.
  std::uint32_t scratch_base = 0;
  std::uint32_t scratch_size = 0;
  // Where call() returns to: flash beyond any image; the core stops before it.
  std::uint32_t return_trap = 0;

  bool in_flash(std::uint32_t paddr) const { return paddr - flash_base < flash_size; }
  // Offset 0 .. ram_size-1 of a RAM address at either view.
  bool in_ram(std::uint32_t paddr) const {
    return paddr - ram_base < ram_size || paddr - ram_mirror_base < ram_size;
  }
  std::uint32_t ram_offset(std::uint32_t paddr) const {
    return paddr - ram_base < ram_size ? paddr - ram_base : paddr - ram_mirror_base;
  }
  // The other view's address of a RAM address; the address itself otherwise.
  std::uint32_t alias(std::uint32_t paddr) const {
    if (paddr - ram_base < ram_size) return paddr - ram_base + ram_mirror_base;
    if (paddr - ram_mirror_base < ram_size) return paddr - ram_mirror_base + ram_base;
    return paddr;
  }
};

}  // namespace vxc5l
