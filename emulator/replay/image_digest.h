// The digest a recording names its image by: SHA-256 of what the image puts
// into the board (entry point and every loadable segment with its address),
// not of the ELF file, whose debug information names the folder it was built in.
#pragma once

#include <string>

#include "core/elf_image.h"

namespace vxc5l {

std::string image_digest(const ElfImage& image);

}  // namespace vxc5l
