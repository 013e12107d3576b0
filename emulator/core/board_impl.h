// The board's state behind the Board facade, shared by the core's sources.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/board.h"
#include "core/bus.h"
#include "core/coverage.h"
#include "core/cpu.h"
#include "core/debug.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/symbols.h"

namespace vxc5l {

inline constexpr Picos kPicosPerInstruction = 2500;  // one instruction a cycle at 400 MHz
// Slices are short enough that run conditions and host input are looked at
// often (0.25 ms of virtual time), long enough that starting one costs nothing.
inline constexpr std::uint64_t kMaxSlice = 100'000;

// The deadline `duration` after `now`: a huge one means "as long as it takes",
// which is the clock's end, not a deadline that wrapped round to the past.
inline Picos deadline_after(Picos now, Picos duration) {
  return now >= kClockEnd || duration >= kClockEnd - now ? kClockEnd : now + duration;
}

// The instructions it takes from `from` until `to` is reached: none when it
// has been, the most a count holds for a time beyond all counts.
inline std::uint64_t instructions_until(Picos from, Picos to) {
  constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();
  constexpr auto kStep = static_cast<std::uint64_t>(kPicosPerInstruction);
  if (to <= from) return 0;
  const Picos gap = to - from;
  if (gap <= kMaxCount) {  // the usual case, a division of 64 bits
    const auto g = static_cast<std::uint64_t>(gap);
    return g / kStep + (g % kStep != 0 ? 1 : 0);
  }
  const Picos n = gap / kStep + (gap % kStep != 0 ? 1 : 0);
  return n > kMaxCount ? kMaxCount : static_cast<std::uint64_t>(n);
}

struct Board::Impl final : BusClient {
  explicit Impl(Board& board, BoardOptions opts);

  // --- BusClient
  Picos access_time() const override { return current_time(); }
  void on_access(const TraceEntry& entry, BusFault fault, const Device* device) override;

  // Both are asked for at nearly every access, so they are inline.
  Picos current_time() const {
    if (event_time) return *event_time;
    if (!cpu.running()) return now;
    // Inside an access the current instruction has not completed yet.
    std::uint64_t done = cpu.executed();
    if (in_access > 0 && done > 0) --done;
    return now + done * kPicosPerInstruction;
  }
  std::uint64_t current_instructions() const {
    return instructions + (cpu.running() ? cpu.executed() : 0);
  }
  std::string where(std::uint32_t pc) const;  // "PC 0x00001234 (name+0x10)"
  void violation(std::string message);
  std::size_t index_of(const Device& device) const;
  const Device* device_at(std::uint32_t addr) const;  // the device whose window holds addr
  // Drops translated code of these physical bytes, wherever the MMU maps them.
  void invalidate_physical(std::uint32_t paddr, std::size_t size);

  // --- run loop (board_run.cpp)
  RunResult run(Picos deadline, const std::function<bool()>* condition, bool stop_on_input_wait,
                std::optional<std::uint32_t> break_at);
  void apply_reset(ResetKind kind);
  void deliver_events();
  // Quiet events due by `by`, of one device (its index) or of all (SIZE_MAX),
  // that fell due in the slice begun at `start`.
  void deliver_quiet(Picos by, std::size_t device, Picos start);
  void deliver(const Event& e, Picos start);
  // Board::catch_up() once a quiet event may be due.
  [[gnu::noinline]] void catch_up_now(Device& device);
  bool take_interrupt();
  // An interrupt line raised by a peripheral access is taken at the end of
  // the accessing instruction's block, as a run sees it; one stepped through
  // the block instruction by instruction waits for that end as well.
  bool irq_raised_in_block = false;
  // Lets virtual time pass up to the next event or the deadline, pacing to
  // the host clock in realtime mode. False when no event is pending at all.
  bool wait_for_event(Picos deadline);
  // A busy wait asked for inside the slice, at the next block's start: lets
  // time jump to the next event inside the slice when that event is quiet and
  // nothing else would happen between slices (see board_run.cpp).
  Cpu::WaitGo wait_in_slice(std::uint64_t executed);
  Picos run_deadline = 0;  // of the run going on
  bool may_wait_forever() const;
  Picos host_time() const;
  void pace();
  void host_poll_now(std::chrono::nanoseconds max_block);
  std::optional<RunResult> finish_slice(const SliceResult& slice);
  // A debugger's breakpoint or watchpoint of the slice turns into the result (debug.cpp).
  std::optional<RunResult> after_slice(const SliceResult& slice, std::optional<RunResult> result);
  RunResult halt_here(std::string why, bool irq_masked);
  void update_wake_mask();
  // Everything of a snapshot restore but the RAM (board_snapshot.cpp).
  // The engine's TLB is emptied unless `keep_tlb` (the caller answers for it).
  void restore_all_but_ram(const Board::Snapshot& snap, bool keep_tlb = false);

  Board& board;
  BoardOptions options;
  Cpu cpu;
  Memory memory;
  Bus bus;
  Scheduler scheduler;
  Symbols symbols;
  bool powered = false;

  std::vector<std::unique_ptr<Device>> devices;
  std::vector<Device*> device_ptrs;  // the same, for find_device() and index_of()
  // index_of()'s last answer (devices are only ever added).
  mutable const Device* last_indexed = nullptr;
  mutable std::size_t last_index = 0;
  std::vector<std::pair<Window, const Device*>> device_windows;  // for look-ups by address
  InterruptSink* intc = nullptr;

  // Time: `now` is the time at the start of the running slice; in it the
  // count of executed instructions gives the time of the current one.
  Picos now = 0;
  // While an event that was due earlier is handled late (a quiet one): its time.
  std::optional<Picos> event_time;
  // A run with a condition of the caller's: quiet events stop the core too.
  bool quiet_stops = false;
  std::uint64_t instructions = 0;

  // Core state between slices.
  bool irq = false;
  bool fiq = false;
  bool wfi_waiting = false;
  bool core_down = false;
  bool spinning = false;  // in a branch to itself with IRQ enabled
  std::optional<Halt> halt;
  std::optional<ResetKind> pending_reset;
  std::optional<CpuException> pending_exception;

  // Requests from callbacks and other threads.
  bool violation_stop = false;
  std::string violation_message;
  // A poll hint counts when the same poll comes round again soon: a single
  // status read on the way elsewhere is no reason to let time jump.
  struct PollWatch {
    std::uint32_t pc = 1;
    std::uint64_t at = 0;
    bool fire(std::uint32_t now_pc, std::uint64_t now_at) {
      const bool again = now_pc == pc && now_at - at < 1024;
      pc = now_pc;
      at = now_at;
      return again;
    }
  };
  PollWatch input_watch, busy_watch;
  bool idle = false;     // waiting for input
  bool stalled = false;  // waiting for a model's event
  bool wait_cut = false;  // a wait ended by the caller, not by an event: it goes on
  std::uint32_t cut_pc = 0;
  std::uint64_t instruction_limit = ~std::uint64_t{0};  // set_instruction_limit()
  std::atomic<bool> stop_requested{false};

  // trace_on, sink_on and sink_window: the BusClient's.
  std::vector<TraceEntry> trace;
  std::function<void(const TraceEntry&)> trace_sink;
  std::vector<std::string> violations;
  std::function<bool()> wfi_hook;
  std::function<void(std::chrono::nanoseconds)> host_poll;

  ClockMode clock;
  std::unique_ptr<BoardDebug> debug;
  std::chrono::steady_clock::time_point host_anchor;
  Picos virtual_anchor = 0;
  std::uint64_t slices = 0;

  std::unique_ptr<CoverageRecorder> coverage;  // VXC5L_COVERAGE_FILE; last, so it goes first
};

}  // namespace vxc5l
