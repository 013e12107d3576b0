// The Board's memory and symbol accessors for tests and the command.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/board.h"
#include "core/board_impl.h"

namespace vxc5l {

// --- memory ---------------------------------------------------------------------

namespace {

std::string hex(std::uint32_t v) {
  // Always ten characters, zero-padded: 0x20 gives "0x00000020", which with its terminator fits
  // the 16 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

}  // namespace

std::vector<std::uint8_t> Board::read_physical(std::uint32_t addr, std::size_t size) const {
  // The lookup takes the size too, so a null covers the whole range and nothing is read in part.
  // The bytes are then copied out, and later stores don't change the result.
  const std::uint8_t* p = impl_->memory.host(addr, size);
  if (!p) throw std::out_of_range("no memory at physical " + hex(addr));
  return {p, p + size};
}

void Board::write_physical(std::uint32_t addr, std::span<const std::uint8_t> bytes) {
  Memory& m = impl_->memory;
  // Flash has to be tested first: host() answers for it as well, so the plain copy below would
  // otherwise take the write and bypass load_flash().
  if (m.is_flash(addr) && m.host(addr, bytes.size())) {
    m.load_flash(addr, bytes);  // like a flash programmer: the image changes too
  } else if (std::uint8_t* p = m.host(addr, bytes.size())) {
    std::memcpy(p, bytes.data(), bytes.size());
  } else {
    throw std::out_of_range("no memory at physical " + hex(addr));
  }
  // Translated code of those bytes may be stale now.
  impl_->invalidate_physical(addr, bytes.size());
}

std::vector<std::uint8_t> Board::read_virtual(std::uint32_t addr, std::size_t size) const {
  std::vector<std::uint8_t> out(size);
  if (!impl_->memory.read_virtual(addr, out.data(), size)) {
    throw std::out_of_range("no memory at virtual " + hex(addr));
  }
  return out;
}

// Neighbouring virtual pages may map to unrelated physical ones, so the write is split at 4 KiB
// boundaries and each piece is translated by itself. Four bytes at 0x1FFE become two at 0x1FFE and
// two at 0x2000. If a later page has no mapping, the throw leaves the earlier pieces written. An
// empty span translates nothing.
void Board::write_virtual(std::uint32_t addr, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::uint32_t va = addr + static_cast<std::uint32_t>(done);
    std::uint32_t pa = 0;
    if (!impl_->memory.translate(va, pa)) throw std::out_of_range("no mapping for " + hex(va));
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 0x1000 - (va & 0xFFF));
    // Going through write_physical() gives each piece the flash handling and the dropping of stale
    // translated code.
    write_physical(pa, bytes.subspan(done, chunk));
    done += chunk;
  }
}

bool Board::fast_ram_stores() const { return impl_->memory.fast_ram_stores(); }
bool Board::watches_code_buffer() const { return impl_->cpu.watches_code_buffer(); }
void Board::set_code_buffer_limit(std::size_t bytes) { impl_->cpu.set_code_buffer_limit(bytes); }
std::uint64_t Board::code_buffer_flushes() const { return impl_->cpu.code_flushes(); }

std::uint32_t Board::read32(std::uint32_t vaddr) const {
  std::uint32_t v = 0;
  const auto b = read_virtual(vaddr, 4);
  // The copy takes the bytes in host order and asks no alignment of vaddr.
  std::memcpy(&v, b.data(), 4);
  return v;
}
std::uint16_t Board::read16(std::uint32_t vaddr) const {
  std::uint16_t v = 0;
  const auto b = read_virtual(vaddr, 2);
  std::memcpy(&v, b.data(), 2);
  return v;
}
std::uint8_t Board::read8(std::uint32_t vaddr) const { return read_virtual(vaddr, 1)[0]; }

void Board::write32(std::uint32_t vaddr, std::uint32_t value) {
  std::uint8_t b[4];
  std::memcpy(b, &value, 4);
  // A value that straddles two pages is stored in two pieces, by write_virtual()'s split.
  write_virtual(vaddr, b);
}
void Board::write16(std::uint32_t vaddr, std::uint16_t value) {
  std::uint8_t b[2];
  std::memcpy(b, &value, 2);
  write_virtual(vaddr, b);
}
void Board::write8(std::uint32_t vaddr, std::uint8_t value) {
  write_virtual(vaddr, std::span<const std::uint8_t>(&value, 1));
}

// --- symbols --------------------------------------------------------------------

std::optional<std::uint32_t> Board::symbol(std::string_view name) const {
  // A symbol whose value is 0 is still found; only nullopt means there is none.
  if (const ElfSymbol* s = impl_->symbols.find(name)) return s->value;
  return std::nullopt;
}

std::uint32_t Board::symbol_or_throw(std::string_view name) const {
  // The value is returned unchanged, so bit 0 may be set for a Thumb function; run_to_symbol()
  // clears it before breaking there.
  if (auto v = symbol(name)) return *v;
  throw std::invalid_argument("no symbol " + std::string(name) + " in the image");
}

std::optional<std::uint32_t> Board::symbol_size(std::string_view name) const {
  if (const ElfSymbol* s = impl_->symbols.find(name)) return s->size;
  return std::nullopt;
}

std::string Board::function_at(std::uint32_t pc) const { return impl_->symbols.function_at(pc); }
std::string Board::function_name_at(std::uint32_t pc) const {
  return impl_->symbols.function_name_at(pc);
}

std::uint32_t Board::scratch_address() const { return impl_->memory.map().scratch_base; }
std::size_t Board::scratch_size() const { return impl_->memory.map().scratch_size; }
const MemoryMap& Board::memory_map() const { return impl_->memory.map(); }

}  // namespace vxc5l
