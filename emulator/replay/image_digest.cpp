/*
 * Hashes the entry point, then each segment's address, length and bytes; the length marks where
 * one segment's bytes stop.
 */
#include "replay/image_digest.h"

#include "replay/sha256.h"

namespace vxc5l {

std::string image_digest(const ElfImage& image) {
  Sha256 h;
  h.update_u32(image.entry);
  for (const auto& seg : image.segments) {
    h.update_u32(seg.paddr);
    h.update_u32(static_cast<std::uint32_t>(seg.bytes.size()));
    h.update(seg.bytes);
  }
  return Sha256::hex(h.finish());
}

}  // namespace vxc5l
