// Snapshots of the whole board, for tests that start from a booted image.
#include <cstring>
#include <stdexcept>

#include "core/board.h"
#include "core/board_impl.h"
#include "core/board_snapshot.h"

namespace vxc5l {

std::shared_ptr<const Board::Snapshot> Board::snapshot() const {
  const Impl& s = *impl_;
  if (s.cpu.running()) throw std::logic_error("snapshot() while the board runs");
  auto snap = std::make_shared<Snapshot>();
  snap->owner = &s;
  snap->cpu = s.cpu.save_context();
  snap->actlr = s.cpu.actlr();
  const auto ram = s.memory.ram();
  snap->ram.assign(ram.begin(), ram.end());
  snap->events = s.scheduler.events();
  snap->next_order = s.scheduler.next_order();
  snap->now = s.now;
  snap->instructions = s.instructions;
  snap->irq = s.irq;
  snap->fiq = s.fiq;
  snap->wfi_waiting = s.wfi_waiting;
  snap->core_down = s.core_down;
  snap->spinning = s.spinning;
  snap->wait_cut = s.wait_cut;
  snap->cut_pc = s.cut_pc;
  snap->input_watch = s.input_watch;
  snap->busy_watch = s.busy_watch;
  snap->halt = s.halt;
  snap->trace_on = s.trace_on;
  for (const auto& d : s.devices) snap->devices.push_back(d->save());
  return snap;
}

void Board::restore(const Snapshot& snap) {
  Impl& s = *impl_;
  s.restore_all_but_ram(snap);
  // Only the pages that differ are copied: a test touches few of the 10 MiB.
  const auto ram = s.memory.ram();
  constexpr std::size_t kPage = 4096;
  for (std::size_t at = 0; at < ram.size(); at += kPage) {
    if (std::memcmp(ram.data() + at, snap.ram.data() + at, kPage) != 0) {
      std::memcpy(ram.data() + at, snap.ram.data() + at, kPage);
      s.invalidate_physical(s.memory.map().ram_base + static_cast<std::uint32_t>(at), kPage);
    }
  }
}

// CPU, time, events, run state and models.
void Board::Impl::restore_all_but_ram(const Board::Snapshot& snap) {
  Impl& s = *this;
  if (s.cpu.running()) throw std::logic_error("restore() while the board runs");
  if (snap.owner != &s || snap.devices.size() != s.devices.size()) {
    throw std::invalid_argument("the snapshot was taken of another board");
  }
  s.cpu.restore_context(snap.cpu);
  s.cpu.set_actlr(snap.actlr);
  s.scheduler.set_events(snap.events, snap.next_order);
  s.now = snap.now;
  s.instructions = snap.instructions;
  s.irq = snap.irq;
  s.fiq = snap.fiq;
  s.update_wake_mask();
  s.wfi_waiting = snap.wfi_waiting;
  s.core_down = snap.core_down;
  s.spinning = snap.spinning;
  s.halt = snap.halt;
  s.trace_on = snap.trace_on;
  s.trace.clear();
  s.violations.clear();
  s.violation_stop = false;
  s.violation_message.clear();
  s.idle = s.stalled = false;
  s.wait_cut = snap.wait_cut;
  s.cut_pc = snap.cut_pc;
  s.input_watch = snap.input_watch;
  s.busy_watch = snap.busy_watch;
  s.pending_reset.reset();
  s.pending_exception.reset();
  s.stop_requested = false;
  s.cpu.clear_async_stop();
  for (std::size_t i = 0; i < s.devices.size(); ++i) s.devices[i]->restore(snap.devices[i]);
  s.powered = true;
}

}  // namespace vxc5l
