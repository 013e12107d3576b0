// The VX/C5L's memories: the flash of chip-select area 0 and the 10 MiB of
// on-chip RAM at 0x20000000, mirrored at 0x60000000.
#pragma once

#include "core/memory_map.h"

namespace vxc5l {

const MemoryMap& vxc5l_memory_map();

}  // namespace vxc5l
