// What a debugger needs of the board: breakpoints, watchpoints, single steps,
// a run that stops at them, and memory as the CPU sees it without the side
// effects a real bus access would have.
//
// Breakpoints are addresses the core's own instruction hook looks for (see
// Cpu::set_breakpoints), so the image in flash is never written. Write watchpoints
// see the stores of their pages on the engine's out-of-line path
// (core/store_watch.h), so code elsewhere keeps its speed; read and access
// watchpoints are engine memory hooks on their range, which slow every access
// while they are set. Watchpoints stop the run after the accessing
// instruction has completed and name the data address: an access that hits
// is seen before it takes place, the core leaves its block there and runs
// the instruction alone (Cpu::stop_before_access), so the blocks are still
// counted per block. Where the engine does not allow that, the core counts
// each instruction while there are watchpoints. With exception catching
// on, the entry into an undefined-instruction or abort vector stops the run at
// the vector, as a probe's vector catch does.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/board.h"
#include "core/cpu.h"
#include "core/store_watch.h"

namespace vxc5l {

enum class WatchKind : std::uint8_t { kWrite, kRead, kAccess };

// Why the last debug stop happened.
struct DebugStop {
  enum class Kind : std::uint8_t {
    kBreakpoint,  // `addr` is the breakpoint's
    kWatchpoint,  // `addr` is the data address, `watch` the matching kind
    kStep,        // one instruction ran, or the core entered an exception
    kException,   // caught: `exception` says which; the PC is at its vector
  };
  Kind kind = Kind::kStep;
  std::uint32_t addr = 0;
  WatchKind watch = WatchKind::kWrite;
  CpuException exception = CpuException::kUndefined;
};

class BoardDebug final : private StoreListener {
 public:
  explicit BoardDebug(Board& board);
  ~BoardDebug() override;
  BoardDebug(const BoardDebug&) = delete;
  BoardDebug& operator=(const BoardDebug&) = delete;

  // False when there is already one at that address (or none to remove).
  bool add_breakpoint(std::uint32_t addr);
  bool remove_breakpoint(std::uint32_t addr);
  // `len` bytes from `addr` (virtual); false for len 0 or the same one twice.
  bool add_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind);
  bool remove_watchpoint(std::uint32_t addr, std::uint32_t len, WatchKind kind);
  void clear();  // every breakpoint and watchpoint
  std::size_t breakpoint_count() const { return breaks_.size(); }
  std::size_t watchpoint_count() const { return watches_.size(); }

  void set_catch_exceptions(bool on) { catch_exceptions_ = on; }

  // Runs for at most `duration` of virtual time. kDebug: a breakpoint, a
  // watchpoint or a caught exception (stop()). With `from_stop`, a
  // breakpoint at the PC does not hit before its instruction has run once:
  // that is where the debugger stopped.
  RunResult resume(Picos duration, bool from_stop = true);
  // One instruction, or the entry into an exception that is due instead
  // (an interrupt, or a deferred abort): kDebug with stop().kind kStep unless
  // a watchpoint or a caught exception stopped it. A core in WFI or deep
  // standby waits for its next event first.
  RunResult step();
  const DebugStop& stop() const { return stop_; }

  // Virtual memory as the CPU sees it through the MMU: RAM and flash as they
  // are, device registers through the models' side-effect-free peek. False
  // when any byte cannot be read so.
  bool read_memory(std::uint32_t vaddr, std::span<std::uint8_t> out) const;
  // RAM only: flash is read-only to the core, and a device register write
  // through the debugger would have side effects no one asked for.
  bool write_memory(std::uint32_t vaddr, std::span<const std::uint8_t> bytes);

  // Banked registers of other modes (User and System share theirs).
  std::uint32_t banked(CpuMode mode, uc_arm_reg reg) const;
  void set_banked(CpuMode mode, uc_arm_reg reg, std::uint32_t value);
  // VFP: d0..d31 and FPSCR.
  std::uint64_t vfp_d(unsigned n) const;
  void set_vfp_d(unsigned n, std::uint64_t value);
  std::uint32_t fpscr() const;
  void set_fpscr(std::uint32_t value);

  // --- for the run loop (Board::Impl) -----------------------------------
  // After every slice: turns a hit of this slice into the run's result.
  std::optional<RunResult> after_slice(const SliceResult& slice, std::optional<RunResult> result);

 private:
  struct Watch {
    BoardDebug* self;
    std::uint32_t addr;
    std::uint32_t len;
    WatchKind kind;
    uc_hook hook;
    bool on_stores;  // seen through the store helpers, not an engine hook
    bool counted_each;  // needs each instruction counted
  };
  void on_store(std::uint32_t vaddr, unsigned size) override;
  void before_access(std::uint32_t vaddr, unsigned size, bool write,
                     std::uintptr_t host_pc) override;
  // Whether a watchpoint of this kind stops exactly with the blocks counted
  // per block; otherwise each instruction is counted while it is set.
  bool stops_before_access(WatchKind kind) const;
  bool sync_count();
  void hit_watch(const Watch& w, std::uint64_t addr);
  static void on_access(uc_engine* uc, uc_mem_type type, std::uint64_t addr, int size,
                        std::int64_t value, void* watch);
  bool at_breakpoint(std::uint32_t pc) const;

  Board& board_;
  Board::Impl& s_;
  std::vector<std::uint32_t> breaks_;
  std::vector<std::unique_ptr<Watch>> watches_;
  bool catch_exceptions_ = false;
  bool counting_each_ = false;  // asked the core to count each instruction
  bool hit_ = false;  // in the running slice
  DebugStop stop_;
};

}  // namespace vxc5l
