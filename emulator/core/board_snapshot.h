// What a snapshot of the board holds, for the core's sources that restore one.
#pragma once

#include <algorithm>
#include <any>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/board.h"
#include "core/board_impl.h"

namespace vxc5l {

// A snapshot's copy of the RAM, in a private mapping of its own. Made from a
// board whose untouched pages are known (see ram_fill_pages() in
// board_snapshot.cpp), it starts as the power-on fill, lazily mapped, and only
// the pages the board wrote are copied in: a snapshot of a booted image costs
// the few dozen pages it touched, not 10 MiB.
class RamCopy {
 public:
  RamCopy() = default;
  RamCopy(std::size_t size, std::uint8_t fill);
  ~RamCopy();
  RamCopy(RamCopy&& other) noexcept { *this = std::move(other); }
  RamCopy& operator=(RamCopy&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(copied_, other.copied_);
    return *this;
  }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Bytes copied in from the board: what the copy takes of host memory.
  std::size_t copied() const { return copied_; }
  void count_copied(std::size_t bytes) { copied_ = std::min(size_, copied_ + bytes); }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t copied_ = 0;
};

class Board::Snapshot {
 public:
  ~Snapshot() {
    if (cpu) uc_context_free(cpu);
  }
  const Board::Impl* owner = nullptr;
  uc_context* cpu = nullptr;
  std::uint32_t actlr = 0;
  RamCopy ram;
  // Pages that held the power-on fill untouched, one flag per page (empty:
  // not known); see ram_fill_pages() below.
  std::vector<bool> fill_pages;
  std::vector<Event> events;
  std::uint64_t next_order = 0;
  Picos now = 0;
  std::uint64_t instructions = 0;
  bool irq = false, fiq = false, wfi_waiting = false, core_down = false, spinning = false;
  bool wait_cut = false;
  std::uint32_t cut_pc = 0;
  Board::Impl::PollWatch input_watch, busy_watch;  // when a poll counts as a wait
  std::optional<Halt> halt;
  bool trace_on = false;
  std::vector<std::any> devices;
};

// Of `count` pages of the RAM from page `first`: which still hold the power-on
// fill, by the kernel's page map. The RAM is a private mapping of a file of
// the fill, so a page no store has reached is still the file's own page, or
// not mapped in yet; a page the board wrote is its own copy, even when it
// holds the fill again. Empty when the kernel does not say. Trusted only
// where the memory says that every RAM page is mapped from that file
// (Memory::ram_fill_mapped()).
std::vector<bool> ram_fill_pages(std::span<const std::uint8_t> ram, std::size_t first,
                                 std::size_t count);

}  // namespace vxc5l
