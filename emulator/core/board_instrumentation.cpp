// What instrumentation needs of the board: the engine itself, dropping
// translated code once hooks are in, and the fuzzer's partial restore.
#include <algorithm>
#include <array>
#include <utility>
#include <vector>
#include <cstring>
#include <stdexcept>

#include "core/board.h"
#include "core/board_impl.h"
#include "core/board_snapshot.h"

namespace vxc5l {

uc_struct* Board::engine() const { return impl_->cpu.uc(); }

std::span<const std::uint8_t> Board::ram_buffer() const { return impl_->memory.ram(); }

void Board::drop_translated_code() {
  if (impl_->cpu.running()) throw std::logic_error("drop_translated_code() while the board runs");
  impl_->cpu.drop_all_code();
}

bool Board::set_block_observer(BlockObserver observer, void* context, BlockHook inlined) {
  if (impl_->cpu.running()) throw std::logic_error("set_block_observer() while the board runs");
  if (!impl_->cpu.counts_per_block()) return false;
  impl_->cpu.set_block_observer(observer, context, inlined);
  return true;
}

void Board::set_observer_watch(unsigned slot, std::uint32_t addr) {
  impl_->cpu.set_observer_watch(slot, addr);
}

namespace {

// The registers that decide how the MMU translates an address.
std::array<std::uint32_t, 9> translation_registers(const Cpu& cpu) {
  return {cpu.cp15(kSctlr), cpu.cp15(kTtbr0), cpu.cp15(kTtbr1), cpu.cp15(kTtbcr),
          cpu.cp15(kDacr),  cpu.cp15(kContextidr), cpu.cp15(kPrrr), cpu.cp15(kNmrr),
          cpu.cp15(kScr)};
}

// Whether any of the RAM `put_back` (offsets, sizes) is part of the
// translation tables the MMU walks with these registers: first-level tables
// and the second-level tables they point to. Long descriptors count as yes.
bool touches_tables(const std::array<std::uint32_t, 9>& regs, const Memory& memory,
                    const std::vector<std::pair<std::size_t, std::size_t>>& put_back) {
  const std::uint32_t sctlr = regs[0], ttbcr = regs[3];
  if (put_back.empty() || !(sctlr & 1)) return false;
  if (ttbcr & 0x80000000u) return true;
  const MemoryMap& map = memory.map();
  const auto hit = [&](std::uint32_t paddr, std::uint32_t size) {
    for (const auto& [at, n] : put_back) {
      for (const std::uint32_t base : {map.ram_base, map.ram_mirror_base}) {
        const std::uint64_t from = base + std::uint64_t{at};
        if (paddr < from + n && from < std::uint64_t{paddr} + size) return true;
      }
    }
    return false;
  };
  const unsigned n = ttbcr & 7;
  const std::uint32_t tables[2][2] = {{regs[1] & ~((1u << (14 - n)) - 1), 4096u >> n},
                                      {regs[2] & 0xFFFFC000u, n == 0 ? 0u : 4096u}};
  for (const auto& [table, entries] : tables) {
    if (entries == 0) continue;
    if (hit(table, entries * 4)) return true;
    const std::uint8_t* words = memory.host(table, entries * 4);
    if (words == nullptr) return true;  // not memory: cannot tell
    for (std::uint32_t i = 0; i < entries; ++i) {
      std::uint32_t l1 = 0;
      std::memcpy(&l1, words + i * 4, 4);
      if ((l1 & 3) == 1 && hit(l1 & 0xFFFFFC00u, 1024)) return true;
    }
  }
  return false;
}

}  // namespace

void Board::restore_partial(const Snapshot& snap, std::span<const RamRange> ranges) {
  Impl& s = *impl_;
  // The engine's TLB stays when the restored core translates as the one that
  // filled it and no byte of a translation table is put back: what it holds
  // is then what it would fill again (a run from a snapshot touches the same
  // few dozen pages each time).
  const auto before = translation_registers(s.cpu);
  s.restore_all_but_ram(snap, /*keep_tlb=*/true);
  const auto after = translation_registers(s.cpu);
  std::vector<std::pair<std::size_t, std::size_t>> put_back;
  const auto keep_or_flush_tlb = [&] {
    if (after != before || touches_tables(after, s.memory, put_back)) s.cpu.flush_tlb();
  };
  const auto ram = s.memory.ram();
  const MemoryMap& map = s.memory.map();
  constexpr std::size_t kChunk = 1024;
  constexpr std::size_t kPage = 4096;
  std::size_t lowest = ram.size(), highest = 0;
  for (const RamRange& r : ranges) {
    if (!map.in_ram(r.base) || r.size > map.ram_size - map.ram_offset(r.base)) {
      throw std::out_of_range("restore_partial: a range outside the RAM");
    }
    if (r.size == 0) continue;
    const std::size_t first = map.ram_offset(r.base);
    lowest = std::min(lowest, first);
    highest = std::max(highest, first + r.size);
  }
  if (lowest >= highest) return keep_or_flush_tlb();
  // Pages that hold the untouched fill both here and in the snapshot are
  // equal without a look (a region the firmware keeps but seldom uses, such
  // as its heap, is most of what the ranges cover). One look at the kernel's
  // page map serves every range: a page is copied into only when it is not
  // such a page, so what it said before the first copy holds throughout.
  const std::size_t first_page = lowest / kPage;
  const std::vector<bool> fill =
      snap.fill_pages.empty()
          ? std::vector<bool>{}
          : ram_fill_pages(ram, first_page, (highest - 1) / kPage + 1 - first_page);
  const auto untouched = [&](std::size_t from, std::size_t to) {
    if (fill.empty()) return false;
    for (std::size_t p = from / kPage; p <= (to - 1) / kPage; ++p) {
      if (!fill[p - first_page] || !snap.fill_pages[p]) return false;
    }
    return true;
  };
  for (const RamRange& r : ranges) {
    const std::size_t first = map.ram_offset(r.base);
    const std::size_t last = first + r.size;
    // Small chunks: a run writes a few words of the stacks and the data,
    // and comparing is far cheaper than copying.
    for (std::size_t at = first; at < last; at += kChunk) {
      const std::size_t n = std::min(kChunk, last - at);
      if (untouched(at, at + n)) continue;
      if (std::memcmp(ram.data() + at, snap.ram.data() + at, n) != 0) {
        std::memcpy(ram.data() + at, snap.ram.data() + at, n);
        put_back.emplace_back(at, n);
      }
    }
  }
  keep_or_flush_tlb();
}

}  // namespace vxc5l
