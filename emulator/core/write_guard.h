// The fuzzer's watch on RAM: a store by the firmware anywhere outside its own
// RAM regions (a guard area, a gap between regions) is found after the run,
// with its address and the value it left.
//
// Stores cost nothing extra while the firmware runs: RAM the firmware never
// wrote still shares the pages of the board's fill pattern, and the kernel
// tells (/proc/self/pagemap) which pages a store has made private. Only those
// pages, and the few bytes outside the regions on pages the regions share,
// are compared with what they held when the guard was set up. Where the
// kernel cannot tell, every byte outside the regions is compared. The RAM must
// be the board's own, filled by mapping its pattern.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/board.h"

namespace vxc5l {

class WriteGuard {
 public:
  struct Hit {
    std::uint32_t addr;  // cached view
    std::uint8_t before;
    std::uint8_t after;
  };

  // `allowed`: the RAM regions the firmware may write, in the cached view.
  // What RAM holds now is the reference.
  WriteGuard(const Board& board, std::span<const Board::RamRange> allowed);
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

  // The first byte outside the regions that differs from the reference.
  std::optional<Hit> check() const;
  static std::string describe(const Hit& hit);
  bool kernel_tracks_pages() const { return pagemap_ >= 0; }
  // Unmaps guarded pages that still share the fill pattern (a full restore
  // reads every page), so that the kernel's record of them is quick to read.
  void drop_clean_pages() const;
  ~WriteGuard();

 private:
  struct Span {
    std::size_t offset;
    std::size_t size;
  };
  std::optional<Hit> compare(std::size_t offset, std::size_t size) const;
  bool read_entries() const;

  const std::uint8_t* ram_;
  std::size_t ram_size_;
  std::uint32_t ram_base_;
  std::vector<std::uint8_t> reference_;
  std::vector<std::size_t> guard_pages_;  // pages wholly outside the regions
  std::vector<Span> partial_;             // outside bytes on pages the regions share
  int pagemap_ = -1;
  mutable std::vector<std::uint64_t> entries_;
};

}  // namespace vxc5l
