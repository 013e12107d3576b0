/*
 * Owns the host buffers behind the board's flash and RAM, maps them into the engine, and gives the
 * emulator its own view of them by physical or virtual address. host() is the common step:
 * loading, table walks and virtual reads turn a physical address into a pointer through it. Flash
 * has a second copy, image_, from which restore_flash puts back overwritten bytes. RAM appears at
 * two addresses over one buffer, so dropping translated code has to cover both.
 */
#include "core/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/cpu.h"
#include "core/ram_stores.h"

namespace vxc5l {
namespace {

// One small file of each pattern and piece size per process, mapped
// privately over the memory piece by piece: untouched pages read the pattern
// without being copied or even allocated, and mapping it again puts the
// pattern back at once. Each piece is a mapping of its own; copies of the RAM
// that are kept by the thousand (snapshots: the kernel allows some 65,000
// mappings a process) take pieces of a larger file, made when the first is
// asked for.
int fill_pattern_file(std::uint8_t fill, std::size_t piece) {
  static std::mutex lock;
  static std::map<std::pair<std::uint8_t, std::size_t>, int> files;
  const std::lock_guard<std::mutex> hold(lock);
  // The entry starts at -1 and gets the descriptor only once the file is filled. After a failure,
  // later calls return -1 at once and fill_lazily uses memset instead.
  const auto [it, made] = files.try_emplace({fill, piece}, -1);
  if (!made) return it->second;
  const int f = memfd_create("vxc5l-fill", MFD_CLOEXEC);
  if (f < 0 || ftruncate(f, static_cast<off_t>(piece)) != 0) return -1;
  void* p = mmap(nullptr, piece, PROT_READ | PROT_WRITE, MAP_SHARED, f, 0);
  if (p == MAP_FAILED) return -1;
  std::memset(p, fill, piece);
  munmap(p, piece);
  it->second = f;
  return f;
}

// Erased flash reads 0xFF: one piece of host memory for all 64 MiB.
constexpr std::size_t kErasedPiece = 1u << 20;

std::uint8_t* map_anonymous(std::size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("out of host memory for the board");
  return static_cast<std::uint8_t*>(p);
}

}  // namespace

// Leaves the whole range holding `fill` whichever way each piece is done; the result is true only
// if every piece was mapped. `at` must be page-aligned for MAP_FIXED. Mapping over a piece again
// discards the private pages written since.
bool fill_lazily(std::uint8_t* at, std::size_t size, std::uint8_t fill, std::size_t piece) {
  const int fd = fill_pattern_file(fill, piece);
  bool mapped = true;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (std::size_t off = 0; off < size; off += piece) {
    const std::size_t n = std::min(piece, size - off);
    // A mapping covers whole pages, so a short tail would spill past the range. With 1 MiB pieces,
    // 4 KiB pages and a size of 0x100800, the first piece is mapped and the last 0x800 bytes are
    // set by hand.
    if (fd < 0 || n % page != 0 ||
        mmap(at + off, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0) != at + off) {
      std::memset(at + off, fill, n);
      mapped = false;
    }
  }
  return mapped;
}

namespace {

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

Memory::Memory(Cpu& cpu, const MemoryMap& map) : cpu_(cpu), map_(map) {
  flash_ = map_anonymous(map_.flash_size);
  fill_lazily(flash_, map_.flash_size, 0xFF, kErasedPiece);
  ram_ = map_anonymous(map_.ram_size);
  fill_ram();  // before the engine sees the buffer
  uc_engine* uc = cpu_.uc();
  // Flash is read-only to the core; the bus reports a write (and undoes it).
  check(uc_mem_map_ptr(uc, map_.flash_base, map_.flash_size, UC_PROT_READ | UC_PROT_EXEC, flash_),
        "flash");
  check(uc_mem_map_ptr(uc, map_.ram_base, map_.ram_size, UC_PROT_ALL, ram_), "ram");
  // The same host buffer as the line above, so a store through one address is read back through
  // the other.
  check(uc_mem_map_ptr(uc, map_.ram_mirror_base, map_.ram_size, UC_PROT_ALL, ram_), "ram mirror");
  ram_stores_ = std::make_unique<RamStores>(
      uc, ram_, map_.ram_size,
      std::initializer_list<std::uint32_t>{map_.ram_base, map_.ram_mirror_base});
  cpu_.set_ram_stores(ram_stores_.get());
}

Memory::~Memory() {
  // The CPU was given a bare pointer in the constructor; it must not outlive the object that
  // ram_stores_ owns.
  cpu_.set_ram_stores(nullptr);
  munmap(flash_, map_.flash_size);
  munmap(ram_, map_.ram_size);
}

bool Memory::fast_ram_stores() const { return ram_stores_ && ram_stores_->enabled(); }

std::uint8_t* Memory::host(std::uint32_t paddr, std::size_t size) {
  return const_cast<std::uint8_t*>(std::as_const(*this).host(paddr, size));
}

const std::uint8_t* Memory::host(std::uint32_t paddr, std::size_t size) const {
  const auto inside = [&](std::uint32_t base, std::uint32_t length) {
    // Compared by subtraction so that nothing wraps near the top of the address space. At offset
    // 0xFF0 of a 0x1000-byte region, 0x20 bytes are refused because only 0x10 remain. The range
    // must fit in one region.
    return paddr >= base && paddr - base <= length && size <= length - (paddr - base);
  };
  if (inside(map_.flash_base, map_.flash_size)) return flash_ + (paddr - map_.flash_base);
  if (inside(map_.ram_base, map_.ram_size)) return ram_ + (paddr - map_.ram_base);
  if (inside(map_.ram_mirror_base, map_.ram_size)) return ram_ + (paddr - map_.ram_mirror_base);
  return nullptr;
}

void Memory::load_flash(std::uint32_t paddr, std::span<const std::uint8_t> bytes) {
  std::uint8_t* dst = host(paddr, bytes.size());
  // host() accepts RAM as well, hence the second test.
  if (!dst || !is_flash(paddr)) throw std::out_of_range("not flash");
  std::memcpy(dst, bytes.data(), bytes.size());
  const std::size_t offset = paddr - map_.flash_base;
  const std::size_t end = offset + bytes.size();
  // Any gap before the new bytes becomes erased flash: loading 16 bytes at offset 0x100 into an
  // empty image makes it 0x110 long, with 0xFF in the first 0x100.
  if (image_.size() < end) image_.resize(end, 0xFF);
  std::memcpy(image_.data() + offset, bytes.data(), bytes.size());
}

void Memory::clear_flash() {
  fill_lazily(flash_, map_.flash_size, 0xFF, kErasedPiece);
  image_.clear();
}

// Stops at the end of flash, and addresses outside flash are ignored. Bytes beyond the loaded
// image go back to 0xFF.
void Memory::restore_flash(std::uint32_t paddr, std::size_t size) {
  if (!is_flash(paddr)) return;
  const std::size_t offset = paddr - map_.flash_base;
  for (std::size_t i = 0; i < size && offset + i < map_.flash_size; ++i) {
    const std::size_t at = offset + i;
    flash_[at] = at < image_.size() ? image_[at] : 0xFF;
  }
}

void Memory::fill_ram() { ram_fill_mapped_ = fill_lazily(ram_, map_.ram_size, map_.ram_fill); }

void Memory::drop_ram_code() {
  if (!ram_stores_ || !ram_stores_->enabled()) {
    cpu_.invalidate_code(map_.ram_base, map_.ram_size);
    cpu_.invalidate_code(map_.ram_mirror_base, map_.ram_size);
    return;
  }
  // Only the pages that have held code: dropping all of RAM costs as much as
  // the rest of a power-on.
  ram_stores_->for_each_code_range([&](std::size_t offset, std::size_t size) {
    const auto at = static_cast<std::uint32_t>(offset);
    const auto length = static_cast<std::uint32_t>(size);
    cpu_.invalidate_code(map_.ram_base + at, length);
    cpu_.invalidate_code(map_.ram_mirror_base + at, length);
  });
  // Must follow the loop, which needs the recorded ranges to know what to invalidate.
  ram_stores_->forget_code();
}

bool Memory::read_phys_word(std::uint32_t paddr, std::uint32_t& value) const {
  const std::uint8_t* p = host(paddr, 4);
  if (!p) return false;
  std::memcpy(&value, p, 4);
  return true;
}

// Walks the short-descriptor tables in guest memory. On failure `paddr` is left untouched.
// Permission bits refuse only a client page with no access at all; neither privilege nor direction
// is considered.
bool Memory::translate(std::uint32_t vaddr, std::uint32_t& paddr, bool fetch) const {
  const std::uint32_t sctlr = cpu_.cp15(kSctlr);
  if (!(sctlr & 1)) {
    paddr = vaddr;
    return true;
  }
  const std::uint32_t ttbcr = cpu_.cp15(kTtbcr);
  const unsigned n = ttbcr & 7;
  std::uint32_t table = 0;
  std::uint32_t index = 0;
  // With N = 2, addresses below 0x40000000 use TTBR0, whose table shrinks to 4 KiB: the index
  // stays below 0x400, four bytes each. N = 0 is tested first because a shift by 32 is undefined.
  if (n == 0 || (vaddr >> (32 - n)) == 0) {
    table = cpu_.cp15(kTtbr0) & ~((1u << (14 - n)) - 1);
    index = vaddr >> 20;
  } else {
    table = cpu_.cp15(kTtbr1) & 0xFFFFC000u;
    index = vaddr >> 20;
  }
  std::uint32_t l1 = 0;
  if (!read_phys_word(table | (index << 2), l1)) return false;
  const auto allowed = [&](std::uint32_t domain, std::uint32_t apx, std::uint32_t ap, bool xn) {
    const std::uint32_t access = (cpu_.cp15(kDacr) >> (2 * domain)) & 3;
    if (access == 0 || access == 2) return false;              // no access, reserved
    if (access == 1 && apx == 0 && ap == 0) return false;      // client: no access at all
    return !(fetch && xn);
  };
  const std::uint32_t domain = (l1 >> 5) & 0xF;
  switch (l1 & 3) {
    case 2: {
      const bool super = (l1 & (1u << 18)) != 0;
      // A supersection uses the domain bits for other purposes and belongs to domain 0.
      if (!allowed(super ? 0 : domain, (l1 >> 15) & 1, (l1 >> 10) & 3, (l1 >> 4) & 1)) {
        return false;
      }
      paddr = super ? (l1 & 0xFF000000u) | (vaddr & 0x00FFFFFFu)
                    : (l1 & 0xFFF00000u) | (vaddr & 0x000FFFFFu);
      return true;
    }
    case 1: {
      std::uint32_t l2 = 0;
      // Bits 19:12 of the address select the entry, already scaled by four: 0x00012345 gives entry
      // 0x12, at byte offset 0x48.
      if (!read_phys_word((l1 & 0xFFFFFC00u) | ((vaddr >> 10) & 0x3FC), l2)) return false;
      if ((l2 & 3) == 0) return false;
      const bool large = (l2 & 3) == 1;
      const bool xn = large ? ((l2 >> 15) & 1) : (l2 & 1);
      if (!allowed(domain, (l2 >> 9) & 1, (l2 >> 4) & 3, xn)) return false;
      paddr = large ? (l2 & 0xFFFF0000u) | (vaddr & 0xFFFF) : (l2 & 0xFFFFF000u) | (vaddr & 0xFFF);
      return true;
    }
    default:
      return false;
  }
}

// Goes page by page, since neighbouring virtual pages may lie apart physically: 0x20 bytes at
// 0x1FF0 are read as 0x10 and 0x10. A failure on a later page leaves the earlier bytes in `out`.
bool Memory::read_virtual(std::uint32_t vaddr, void* out, std::size_t size) const {
  auto* dst = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    std::uint32_t paddr = 0;
    if (!translate(vaddr, paddr)) return false;
    const std::size_t chunk = std::min<std::size_t>(size, 0x1000 - (vaddr & 0xFFF));
    const std::uint8_t* src = host(paddr, chunk);
    if (!src) return false;
    std::memcpy(dst, src, chunk);
    dst += chunk;
    vaddr += static_cast<std::uint32_t>(chunk);
    size -= chunk;
  }
  return true;
}

}  // namespace vxc5l
