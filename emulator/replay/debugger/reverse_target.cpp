/*
 * Takes a gdb session back in time by restoring an earlier snapshot and running the board forward
 * again to the wanted point. While gdb is attached, advance() runs the board and adds snapshots to
 * store_; present_icount_ and present_time_ mark the furthest point reached, and a board with a
 * lower instruction count is in the past. Steps and searches in the past run inside quietly(),
 * away from the host's clock and polling. A move back ends with went_back(), which gives the input
 * journal the time of the present. A register or memory write in the past discards the later
 * history and makes that point the new present.
 */
#include "replay/debugger/reverse_target.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/debug.h"
#include "core/time_text.h"
#include "replay/input_journal.h"

namespace vxc5l::gdb {
namespace {

// Far enough for any stretch of history; the instruction limit ends the run.
constexpr Picos kLongRun = 24 * 3600 * kSecond;
// Bounds how many instruction counts reverse_step() tries going back; twice this bounds its count
// of the steps forward.
constexpr int kMaxStepsToFind = 8;

std::string seconds_text(Picos t) { return rounded_seconds_text(t, 9) + " s"; }

// Newlines are removed only at the end. A blank command becomes empty, which monitor() answers
// with the help text.
std::string trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

constexpr const char* kReverseHelp =
    "  checkpoint NAME  remember this point of the board's history as NAME\n"
    "  goto NAME        go to checkpoint NAME (then: maint flush register-cache)\n"
    "  goto-time SECONDS\n"
    "                   go to that virtual time of the history, up to the present\n"
    "  icount           instructions and virtual time here and at the present, and\n"
    "                   the snapshots kept for going back\n";

// Needed because a goto moves the board inside a monitor command, with no stop reply that would
// make gdb read the registers again.
constexpr const char* kRefresh =
    "gdb still shows the old registers: 'maint flush register-cache' or 'stepi' shows the new ones\n";

}  // namespace

ReverseTarget::ReverseTarget(Board& board, Hooks hooks, std::size_t limit_bytes)
    : BoardTarget(board, std::move(hooks)), store_(limit_bytes) {
  // Null when the board has no journal, so each use tests it first.
  journal_ = board.find_device<InputJournal>();
}

std::unique_ptr<BoardTarget> make_reversible_target(Board& board, BoardTarget::Hooks hooks) {
  return std::make_unique<ReverseTarget>(board, std::move(hooks));
}

bool ReverseTarget::supports(Resume how) const {
  (void)how;
  return true;
}

ReverseTarget::Spot ReverseTarget::here() {
  Board& b = board();
  // The count alone does not identify a point: an exception entry changes the PC and CPSR while
  // the count stays the same.
  return {b.instructions(), b.reg(15), b.cpsr()};
}

// Runs `work` without host polling and on the virtual clock, so that a replay does not depend on
// the host. The destructor of `restore` puts both back on every way out, an exception included,
// after the result has been built.
template <class F>
auto ReverseTarget::quietly(F&& work) {
  Board& b = board();
  auto poll = b.take_host_poll();
  const ClockMode clock = b.clock_mode();
  b.set_clock_mode(ClockMode::kVirtual);
  struct Restore {
    Board& b;
    std::function<void(std::chrono::nanoseconds)> poll;
    ClockMode clock;
    ~Restore() {
      // Also lifts a limit that `work` left set, which would otherwise stop the next normal run.
      b.set_instruction_limit(std::nullopt);
      b.set_clock_mode(clock);  // realtime re-anchors to the host clock here
      b.set_host_poll(std::move(poll));
    }
  } restore{b, std::move(poll), clock};
  return work();
}

void ReverseTarget::start_history() {
  store_.clear();
  present_icount_ = board().instructions();
  present_time_ = board().now();
  // This first snapshot is the earliest point that can be reached; going back further ends in
  // at_history_begin().
  store_.add(board());
  next_snapshot_ = board().now() + interval_;
  last_snapshot_host_ = std::chrono::steady_clock::now();
}

void ReverseTarget::note_progress() {
  Board& b = board();
  if (b.instructions() > present_icount_ ||
      (b.instructions() == present_icount_ && b.now() > present_time_)) {
    present_icount_ = b.instructions();
    present_time_ = b.now();
  }
}

void ReverseTarget::maybe_snapshot() {
  Board& b = board();
  // Replaying the past adds nothing here, as that stretch has been recorded already.
  if (b.instructions() < present_icount_ || b.now() < next_snapshot_) return;
  const auto now = std::chrono::steady_clock::now();
  // Limits the share of host time spent on snapshots: one that took 5 ms holds the next back for 5
  // ms times cost_share_. next_snapshot_ stays due meanwhile, so the following advance() tries
  // again.
  if (now - last_snapshot_host_ < snapshot_cost_ * cost_share_) return;
  store_.add(b);
  last_snapshot_host_ = std::chrono::steady_clock::now();
  snapshot_cost_ = last_snapshot_host_ - now;
  next_snapshot_ = b.now() + interval_;
}

BoardTarget::Advance ReverseTarget::advance(Picos chunk) {
  if (!attached()) {
    // A board running without gdb is not recorded, so the old snapshots would no longer join up
    // with its present.
    if (!store_.entries().empty()) store_.clear();
    return BoardTarget::advance(chunk);
  }
  if (store_.entries().empty()) start_history();
  // End the chunk where the next snapshot is due: a split run does the same.
  if (moving() && board().instructions() >= present_icount_ && next_snapshot_ > board().now())
    chunk = std::min(chunk, next_snapshot_ - board().now());
  Advance a = BoardTarget::advance(chunk);
  note_progress();
  maybe_snapshot();
  return a;
}

bool ReverseTarget::resume(Resume how) {
  if (store_.entries().empty()) start_history();
  switch (how) {
    case Resume::kContinue:
      return BoardTarget::resume(how);
    case Resume::kStep:
      // At the present there is nothing to repeat, and the step is an ordinary one.
      if (board().instructions() >= present_icount_) return BoardTarget::resume(how);
      // In the past: the step the board took the first time, waits included.
      report_now(quietly([this] { return step_in_history(); }));
      return true;
    case Resume::kReverseStep:
      // The reverse kinds do their whole search within this call and report the stop at once,
      // instead of leaving the run to later advance() calls.
      report_now(quietly([this] { return reverse_step(); }));
      return true;
    case Resume::kReverseContinue:
      report_now(quietly([this] { return reverse_continue(); }));
      return true;
  }
  return false;
}

// Restores in this class go through here, so that the journal hears of each one after the board
// has its old state back.
void ReverseTarget::restore(const SnapshotStore::Entry& e) {
  board().restore(*e.snap);
  if (journal_) journal_->restored();
}

bool ReverseTarget::run_to_count(std::uint64_t count) {
  Board& b = board();
  // The board only runs forward; an earlier count needs a restore first, as in go_to_count().
  if (b.instructions() > count) return false;
  b.set_instruction_limit(count);
  for (int turn = 0; b.instructions() < count && turn < 1000000; ++turn) {
    const RunResult r = debug().resume(kLongRun, true);
    // Breakpoints on the way and the end of kLongRun are not the goal, so the run goes on. The
    // turn limit ends a run that never gets there.
    if (r.reason == StopReason::kDebug || r.reason == StopReason::kDeadline) continue;
    break;  // the count (kCondition), or a halt that ends the history here
  }
  b.set_instruction_limit(std::nullopt);
  // False also when the run ended past the count, which happens where it cannot stop between two
  // instructions.
  return b.instructions() == count;
}

// On false the board may still have moved: it stands where the run ended, and reverse_step() looks
// at that place.
bool ReverseTarget::go_to_count(std::uint64_t count) {
  const SnapshotStore::Entry* e = store_.at_or_before(count);
  if (!e) return false;
  restore(*e);
  return run_to_count(count);
}

// Adds a snapshot near_run_ instructions before `count`, so that further reverse steps replay a
// short stretch. With near_run_ at 1000, say, and a count of 50000, it is taken at 49000. The
// board is left there, so the caller has to position it again.
void ReverseTarget::snapshot_near(std::uint64_t count) {
  const SnapshotStore::Entry* e = store_.at_or_before(count);
  if (!e || near_run_ == 0 || count - e->icount <= far_run_) return;
  const std::uint64_t near = count - near_run_;
  restore(*e);
  // Only exactly there: a run may not end inside some instruction pairs.
  if (run_to_count(near)) store_.insert(board());
}

bool ReverseTarget::go_to_time(Picos time) {
  const SnapshotStore::Entry* found = nullptr;
  for (const auto& e : store_.entries()) {
    // Relies on the entries being in order of time: the last one not after `time` is the nearest
    // start.
    if (e.time > time) break;
    found = &e;
  }
  if (!found) return false;
  restore(*found);
  for (int turn = 0; board().now() < time && turn < 1000000; ++turn) {
    const RunResult r = debug().resume(time - board().now(), true);
    if (r.reason != StopReason::kDebug && r.reason != StopReason::kDeadline) break;
  }
  // The board can end slightly after `time`, which is why monitor() prints the time actually
  // reached.
  return board().now() >= time;
}

StopEvent ReverseTarget::at_history_begin() {
  const auto& entries = store_.entries();
  if (!entries.empty()) restore(entries.front());
  went_back();
  StopEvent ev;
  // gdb's remote protocol uses this stop reason to say that a reverse run has used up the recorded
  // history.
  ev.extra = "replaylog:begin;";
  return ev;
}

void ReverseTarget::went_back() {
  // To be called once the board stands in the past: the journal is given the present's time as the
  // end of its hold on live input.
  if (journal_) journal_->hold_live_until(present_time_);
}

StopEvent ReverseTarget::reverse_step() {
  const Spot from = here();
  // The test for 0 comes first because the subtraction would wrap around.
  if (from.icount == 0 || !store_.at_or_before(from.icount - 1)) return at_history_begin();
  // Has to come before the search: it moves the board, and the snapshot it adds shortens each
  // go_to_count() below.
  snapshot_near(from.icount - 1);
  // The latest point before this one where the core can stop: a run cannot
  // end inside some instruction pairs (an IT block), so it may take a few
  // tries further back. From there, the steps that lead here (an
  // instruction, an exception entry): go to the one before the last.
  std::uint64_t start = 0;
  bool found = false;
  // From count 500 this tries 499, 498 and so on down to 492. The second condition keeps the
  // subtraction from going below 0.
  for (std::uint64_t back = 1; back <= kMaxStepsToFind && back <= from.icount; ++back) {
    start = from.icount - back;
    if (!go_to_count(start) && board().instructions() < start) break;  // the history ends there
    const Spot at = here();
    // A run to 499 that could only end at 500 stands at `from` again and is no earlier point, so
    // the search goes one further back.
    if (at.icount < from.icount || (at.icount == from.icount && at != from)) {
      found = true;
      break;
    }
  }
  int steps = -1;
  if (found) {
    for (int k = 0; k < 2 * kMaxStepsToFind; ++k) {
      // Counts the steps from the found point to `from`. If it takes 3, the board is put back at
      // `start` and takes 2, which ends one step before `from`.
      if (here() == from) {
        steps = k;
        break;
      }
      history_step();
    }
  }
  if (!found) return at_history_begin();  // nothing before here is kept
  go_to_count(start);
  // Where the steps from there do not lead here, the point found is the one before.
  for (int k = 1; k < steps; ++k) history_step();
  went_back();
  return StopEvent{};  // SIGTRAP: a step
}

void ReverseTarget::history_step() {
  // A step where the running board went: through the time the firmware
  // spent waiting for input or for the line, which a single step would poll
  // through instruction by instruction. An interrupt taken on the way stops
  // at its vector, as a step does.
  Board& b = board();
  // Bit 13 of SCTLR selects the high vectors; otherwise VBAR gives the base. Offsets 0x18 and 0x1C
  // are the IRQ and FIQ entries, so a base of 0x20000000 gives 0x20000018 and 0x2000001C.
  const std::uint32_t base = (b.sctlr() & (1u << 13)) ? 0xFFFF0000u : b.vbar();
  const std::uint32_t vectors[] = {base + 0x18u, base + 0x1Cu};
  std::vector<std::uint32_t> added;
  for (std::uint32_t vector : vectors) {
    // Only breakpoints reported as added are removed at the end, so the step takes away none that
    // it did not set.
    if (debug().add_breakpoint(vector)) added.push_back(vector);
  }
  const std::uint64_t next = b.instructions() + 1;
  b.set_instruction_limit(next);
  for (int turn = 0; b.instructions() < next && turn < 1000000; ++turn) {
    const RunResult r = debug().resume(kLongRun, true);
    // Only a stop at one of the two vectors ends the step early; a breakpoint elsewhere is passed
    // over by the next turn.
    if (r.reason == StopReason::kDebug && debug().stop().kind == DebugStop::Kind::kBreakpoint &&
        (debug().stop().addr == vectors[0] || debug().stop().addr == vectors[1]))
      break;
    if (r.reason != StopReason::kDebug && r.reason != StopReason::kDeadline) break;
  }
  b.set_instruction_limit(std::nullopt);
  for (std::uint32_t vector : added) debug().remove_breakpoint(vector);
}

StopEvent ReverseTarget::step_in_history() {
  history_step();
  // The last step out of the past can end beyond the recorded present when waiting time is
  // included.
  note_progress();
  return StopEvent{};  // SIGTRAP: a step
}

// Searches the history from the newest stretch between snapshots to the oldest. Which hit is the
// last is known only at the end of a stretch, so a stretch with hits is run twice: once to count
// them, once to stop at the last.
StopEvent ReverseTarget::reverse_continue() {
  const Spot from = here();
  Board& b = board();
  std::uint64_t upper = from.icount;
  for (const SnapshotStore::Entry* e = store_.before(upper); e; e = store_.before(upper)) {
    // Run the stretch from this snapshot up to where the search stands,
    // counting the hits; a breakpoint at the snapshot's own PC counts.
    restore(*e);
    // Ends the stretch where the previous, newer one began, so no part is searched again.
    b.set_instruction_limit(upper);
    int hits = 0;
    bool from_stop = false;
    for (;;) {
      const RunResult r = debug().resume(kLongRun, from_stop);
      from_stop = true;
      if (r.reason == StopReason::kDebug) {
        // A breakpoint where the user already stands is not a hit; counting it would leave the
        // board in the same place.
        if (here() != from) ++hits;
        continue;
      }
      if (r.reason == StopReason::kDeadline) continue;
      break;
    }
    if (hits > 0) {
      // Replaying from the same snapshot meets the same stops. With 3 hits, two are passed and the
      // run ends at the third, which `r` then describes.
      restore(*e);
      b.set_instruction_limit(upper);
      int seen = 0;
      from_stop = false;
      RunResult r{StopReason::kDeadline, b.now(), {}};
      while (seen < hits) {
        r = debug().resume(kLongRun, from_stop);
        from_stop = true;
        if (r.reason == StopReason::kDebug) {
          if (here() != from) ++seen;
        } else if (r.reason != StopReason::kDeadline) {
          break;
        }
      }
      b.set_instruction_limit(std::nullopt);
      went_back();
      return stop_event(r);
    }
    // A snapshot at the same count as `upper` leaves no earlier stretch, and going on with it
    // would not move the search back.
    if (e->icount == upper) break;
    upper = e->icount;
  }
  b.set_instruction_limit(std::nullopt);
  return at_history_begin();
}

void ReverseTarget::history_changed() {
  if (board().instructions() >= present_icount_) return;
  // Later snapshots hold a future that no longer follows from the changed state.
  store_.drop_after(board().instructions());
  present_icount_ = board().instructions();
  present_time_ = board().now();
  // Holds the written value, which a replay from an older snapshot would not produce.
  store_.add(board());
  next_snapshot_ = board().now() + interval_;
  if (journal_) journal_->forget_outputs_after_now();
}

bool ReverseTarget::write_register(unsigned regno, std::span<const std::uint8_t> in) {
  // A refused write changed nothing, so the later history stays valid.
  if (!BoardTarget::write_register(regno, in)) return false;
  history_changed();
  return true;
}

bool ReverseTarget::write_memory(std::uint32_t addr, std::span<const std::uint8_t> in) {
  if (!BoardTarget::write_memory(addr, in)) return false;
  history_changed();
  return true;
}

std::string ReverseTarget::monitor(std::string_view command) {
  const std::string cmd = trim(command);
  Board& b = board();
  if (cmd == "help" || cmd.empty()) return BoardTarget::monitor(cmd) + kReverseHelp;
  if (cmd == "reset") {
    std::string out = BoardTarget::monitor(cmd);
    if (attached()) start_history();  // what was before the reset cannot be run again
    return out;
  }
  if (cmd == "icount") {
    char text[320];
    std::snprintf(text, sizeof text,
                  "%llu instructions at virtual time %s\n"
                  "the present: %llu instructions at %s\n"
                  "%zu snapshots and %zu checkpoints, %.1f MiB of %.1f MiB (at most %.1f MiB so far)\n",
                  static_cast<unsigned long long>(b.instructions()), seconds_text(b.now()).c_str(),
                  static_cast<unsigned long long>(present_icount_), seconds_text(present_time_).c_str(),
                  store_.entries().size(), store_.checkpoints().size(),
                  static_cast<double>(store_.bytes()) / (1 << 20),
                  static_cast<double>(store_.limit()) / (1 << 20),
                  static_cast<double>(store_.peak_bytes()) / (1 << 20));
    return text;
  }
  if (cmd.rfind("checkpoint", 0) == 0) {
    const std::string name = trim(std::string_view(cmd).substr(10));
    if (name.empty() || name.find(' ') != std::string::npos) return "checkpoint needs one NAME\n";
    // A checkpoint may be set before the first resume, so the history has to begin here.
    if (store_.entries().empty()) start_history();
    store_.set_checkpoint(name, b);
    return "checkpoint " + name + " at virtual time " + seconds_text(b.now()) + ", " +
           std::to_string(b.instructions()) + " instructions\n";
  }
  // Tested before "goto", whose prefix test would match this command too and take "-time" as part
  // of a name.
  if (cmd.rfind("goto-time", 0) == 0) {
    const std::string arg = trim(std::string_view(cmd).substr(9));
    const std::optional<Picos> at = parse_seconds(arg);
    if (!at) return "goto-time needs a decimal number of seconds\n";
    const Picos t = *at;
    // Nothing is recorded after the present, so there is nothing to replay up to that time.
    if (t > present_time_)
      return "virtual time " + seconds_text(t) + " is after the present (" + seconds_text(present_time_) +
             "): continue gets there\n";
    const bool ok = quietly([&] { return go_to_time(t); });
    if (!ok) return "virtual time " + seconds_text(t) + " is before the history kept\n";
    went_back();
    return "at virtual time " + seconds_text(b.now()) + ", " + std::to_string(b.instructions()) +
           " instructions\n" + kRefresh;
  }
  if (cmd.rfind("goto", 0) == 0) {
    const std::string name = trim(std::string_view(cmd).substr(4));
    const SnapshotStore::Entry* e = store_.checkpoint(name);
    if (!e) return "no checkpoint named '" + name + "'\n";
    quietly([&] {
      restore(*e);
      return true;
    });
    // A checkpoint at the present itself needs no hold on live input; only one in the past does.
    if (b.instructions() < present_icount_) went_back();
    note_progress();
    return "at checkpoint " + name + ": virtual time " + seconds_text(b.now()) + ", " +
           std::to_string(b.instructions()) + " instructions\n" + kRefresh;
  }
  return BoardTarget::monitor(cmd);
}

}  // namespace vxc5l::gdb
