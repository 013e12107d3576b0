/*
 * Holds the parts of the register tables that do not depend on the model type. The table
 * constructor uses the page index and the element names, firmware writes go through
 * store_by_rule(), and refused accesses get their message from refusal_text(). Nothing here keeps
 * state: the pages and the seen bits belong to the caller.
 */
#include "models/register_table.h"

#include <cstdio>

namespace vxc5l::regtable {

std::uint16_t* index_page(std::vector<PageIndex>& pages, std::uint32_t addr) {
  const std::uint32_t base = addr & ~(kIndexPage - 1);
  for (PageIndex& p : pages) {
    if (p.base == base) return p.element.data();
  }
  pages.push_back({base, std::vector<std::uint16_t>(kIndexPage, 0)});
  return pages.back().element.data();
}

// "OSTM%uCMP" with index 1 gives "OSTM1CMP". Without "%u" an array gets the index appended, while
// a single register keeps its name as it is.
std::string element_name(const char* pattern, unsigned index, unsigned count) {
  const std::string_view p(pattern);
  const auto at = p.find("%u");
  if (at == std::string_view::npos) {
    if (count == 1) return std::string(p);
    return std::string(p) + std::to_string(index);
  }
  return std::string(p.substr(0, at)) + std::to_string(index) + std::string(p.substr(at + 2));
}

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

std::uint32_t store_by_rule(RegAccess access, std::uint32_t mask, std::uint32_t flags,
                            std::uint32_t lanes, std::uint32_t old, std::uint32_t value,
                            std::uint32_t& seen) {
  switch (access) {
    case RegAccess::kFlagsReadThenZero:
    case RegAccess::kFlagsZero: {
      const std::uint32_t storage = mask & ~flags & lanes;
      // A written 1 never sets a flag. With mask 0xFF, flags 0x81, old 0x81 and seen 0x01, writing
      // 0 under kFlagsReadThenZero clears bit 0 only and leaves 0x80.
      std::uint32_t cleared = ~value & flags & lanes;
      if (access == RegAccess::kFlagsReadThenZero) {
        cleared &= seen;
        // A cleared flag has to be read as 1 again before another write can clear it.
        seen &= ~cleared;
      }
      return (old & ~storage & ~cleared) | (value & storage);
    }
    default: {
      const std::uint32_t storage = mask & lanes;
      return (old & ~storage) | (value & storage);
    }
  }
}

std::string refusal_text(AccessKind kind, std::uint32_t addr, unsigned width, const Element& e,
                         unsigned reg_width, RegAccess access, bool byte_lanes) {
  const bool read = kind == AccessKind::kRead;
  // An access of acceptable shape was refused for its direction; otherwise the text names the two
  // widths, or a misalignment when they are equal.
  const bool width_ok = (width == reg_width && addr == e.addr) || (byte_lanes && width == 1);
  if (width_ok && read && access == RegAccess::kWriteOnly)
    return "read of write-only register " + e.name;
  if (width_ok && !read && access == RegAccess::kReadOnly)
    return "write to read-only register " + e.name;
  std::string text = width == reg_width ? "misaligned " : "";
  text += read ? "read of " : "write of ";
  text += std::to_string(8 * width) + " bits ";
  text += read ? "from " : "to ";
  text += std::to_string(8 * reg_width) + "-bit register " + e.name;
  return text;
}

}  // namespace vxc5l::regtable
