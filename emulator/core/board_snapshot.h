// What a snapshot of the board holds, for the core's sources that restore one.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/board.h"
#include "core/board_impl.h"

namespace vxc5l {

class Board::Snapshot {
 public:
  ~Snapshot() {
    if (cpu) uc_context_free(cpu);
  }
  const Board::Impl* owner = nullptr;
  uc_context* cpu = nullptr;
  std::uint32_t actlr = 0;
  std::vector<std::uint8_t> ram;
  // Pages that held the power-on fill untouched, one flag per page (empty:
  // not known); see fill_pages() in board_snapshot.cpp.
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
// holds the fill again. Empty when the kernel does not say. What this reports
// is trusted only as far as a snapshot's copy confirms it (see
// Board::snapshot()).
std::vector<bool> ram_fill_pages(std::span<const std::uint8_t> ram, std::size_t first,
                                 std::size_t count);

}  // namespace vxc5l
