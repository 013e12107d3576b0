// Going back in the debugger: the board's target for the GDB server with
// reverse steps and reverse continues (bs, bc) and the monitor commands
// checkpoint, goto, goto-time and icount.
//
// While a debugger is attached the board keeps snapshots of its history at
// intervals of virtual time, and one more where a step back is far from them.
// Going back restores the nearest snapshot before the wanted point and runs
// forward to it, with the input journal feeding the host's input again at its
// points; a reverse continue runs each stretch back from the present once,
// noting the breakpoint and watchpoint hits, and goes to the last one. Output
// the host has shown is not shown again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "gdb/board_target.h"
#include "replay/snapshot_store.h"

namespace vxc5l {
class InputJournal;
}

namespace vxc5l::gdb {

class ReverseTarget : public BoardTarget {
 public:
  static constexpr std::size_t kDefaultLimit = 256u << 20;  // bytes of snapshots
  static constexpr Picos kDefaultInterval = kSecond;
  // A snapshot costs host time (the RAM pages written are copied): by default
  // at most a twentieth of it goes to them.
  static constexpr int kDefaultCostShare = 20;
  // Going back a step runs forward from the nearest snapshot before it,
  // twice. Where that one is more than kDefaultFarRun instructions back, a
  // snapshot is taken kDefaultNearRun before the step, for the steps back
  // that are likely to follow: it costs far more than a short run, but far
  // less than running a long busy stretch again for each of those steps.
  static constexpr std::uint64_t kDefaultFarRun = 8192;
  static constexpr std::uint64_t kDefaultNearRun = 2048;

  ReverseTarget(Board& board, Hooks hooks, std::size_t limit_bytes = kDefaultLimit);

  bool supports(Resume how) const override;
  bool resume(Resume how) override;
  std::string monitor(std::string_view command) override;
  bool write_register(unsigned regno, std::span<const std::uint8_t> in) override;
  bool write_memory(std::uint32_t addr, std::span<const std::uint8_t> in) override;
  Advance advance(Picos chunk) override;

  const SnapshotStore& store() const { return store_; }
  std::uint64_t present() const { return present_icount_; }
  void set_interval(Picos interval) { interval_ = interval; }
  // Snapshots take at most 1/share of the host's time (0: no such bound, one
  // at every interval, as in a realtime run).
  void set_cost_share(int share) { cost_share_ = share; }
  // Those distances in instructions (near 0: no such snapshots).
  void set_near_snapshots(std::uint64_t far, std::uint64_t near) {
    far_run_ = far;
    near_run_ = near < far ? near : far;
  }

 private:
  struct Spot {
    std::uint64_t icount;
    std::uint32_t pc;
    std::uint32_t cpsr;
    bool operator==(const Spot&) const = default;
  };
  Spot here();
  void start_history();
  void note_progress();
  void maybe_snapshot();
  // Runs forward to exactly `count` instructions, through breakpoints.
  bool run_to_count(std::uint64_t count);
  void restore(const SnapshotStore::Entry& e);
  // The nearest snapshot at or before `count`, then forward to it.
  bool go_to_count(std::uint64_t count);
  // Where that snapshot is far before `count`, one more a little before it,
  // for the steps back that are likely to follow.
  void snapshot_near(std::uint64_t count);
  bool go_to_time(Picos time);
  StopEvent reverse_step();
  StopEvent step_in_history();
  void history_step();
  StopEvent reverse_continue();
  StopEvent at_history_begin();
  void went_back();
  void history_changed();  // the debugger changed the past: what follows is new

  // Runs `work` with the board on the virtual clock and without the host.
  template <class F>
  auto quietly(F&& work);

  SnapshotStore store_;
  InputJournal* journal_ = nullptr;
  std::uint64_t present_icount_ = 0;  // the furthest the board got
  Picos present_time_ = 0;
  Picos interval_ = kDefaultInterval;
  Picos next_snapshot_ = 0;
  std::chrono::steady_clock::time_point last_snapshot_host_{};
  std::chrono::nanoseconds snapshot_cost_{0};
  int cost_share_ = kDefaultCostShare;
  std::uint64_t far_run_ = kDefaultFarRun;
  std::uint64_t near_run_ = kDefaultNearRun;
};

// The debugger's target for the command: with reverse execution.
std::unique_ptr<BoardTarget> make_reversible_target(Board& board, BoardTarget::Hooks hooks);

}  // namespace vxc5l::gdb
