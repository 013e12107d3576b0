#include "board/vxc5l_map.h"

namespace vxc5l {

const MemoryMap& vxc5l_memory_map() {
  static constexpr MemoryMap kMap{
      .flash_base = 0x00000000,
      .flash_size = 64u << 20,
      .ram_base = 0x20000000,
      .ram_mirror_base = 0x60000000,
      .ram_size = 10u << 20,
      .ram_fill = 0xA5,  // reliance on the power-on content shows
      .scratch_base = 0x20400000,
      .scratch_size = 0x10000,
      .return_trap = 0x03FFFFF0,  // the last words of the flash window
  };
  return kMap;
}

}  // namespace vxc5l
