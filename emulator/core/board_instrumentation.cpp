// What instrumentation needs of the board: the engine itself, dropping
// translated code once hooks are in, and the fuzzer's partial restore.
#include <algorithm>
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

bool Board::set_block_observer(BlockObserver observer, void* context) {
  if (impl_->cpu.running()) throw std::logic_error("set_block_observer() while the board runs");
  if (!impl_->cpu.counts_per_block()) return false;
  impl_->cpu.set_block_observer(observer, context);
  return true;
}

void Board::restore_partial(const Snapshot& snap, std::span<const RamRange> ranges) {
  Impl& s = *impl_;
  s.restore_all_but_ram(snap);
  const auto ram = s.memory.ram();
  constexpr std::size_t kChunk = 1024;
  constexpr std::size_t kPage = 4096;
  for (const RamRange& r : ranges) {
    const MemoryMap& map = s.memory.map();
    if (!map.in_ram(r.base) || r.size > map.ram_size - map.ram_offset(r.base)) {
      throw std::out_of_range("restore_partial: a range outside the RAM");
    }
    if (r.size == 0) continue;
    const std::size_t first = map.ram_offset(r.base);
    const std::size_t last = first + r.size;
    // Pages that hold the untouched fill both here and in the snapshot are
    // equal without a look (a region the firmware keeps but seldom uses,
    // such as its heap, is most of what the ranges cover).
    const std::size_t first_page = first / kPage;
    const std::vector<bool> fill =
        snap.fill_pages.empty()
            ? std::vector<bool>{}
            : ram_fill_pages(ram, first_page, (last - 1) / kPage + 1 - first_page);
    const auto untouched = [&](std::size_t from, std::size_t to) {
      if (fill.empty()) return false;
      for (std::size_t p = from / kPage; p <= (to - 1) / kPage; ++p) {
        if (!fill[p - first_page] || !snap.fill_pages[p]) return false;
      }
      return true;
    };
    // Small chunks: a run writes a few words of the stacks and the data,
    // and comparing is far cheaper than copying.
    for (std::size_t at = first; at < last; at += kChunk) {
      const std::size_t n = std::min(kChunk, last - at);
      if (untouched(at, at + n)) continue;
      if (std::memcmp(ram.data() + at, snap.ram.data() + at, n) != 0) {
        std::memcpy(ram.data() + at, snap.ram.data() + at, n);
      }
    }
  }
}

}  // namespace vxc5l
