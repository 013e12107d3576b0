// The one place where input from the host enters the board: console bytes,
// reception errors and skips of deep standby. The journal stamps each input
// with the virtual time and the instruction count at which the board takes
// it, keeps what it took, and feeds the same inputs back at the same points
// when the board runs that stretch again (a replay, or after going back to a
// snapshot).
//
// An input is taken at an instant of the run loop, after the events due at
// that instant: a live input at the instant the host brought it, a recorded
// one at its recorded time, where the count is checked too.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "core/board.h"
#include "core/device.h"
#include "replay/journal_format.h"

namespace vxc5l {

class Scif2Model;

class InputJournal final : public Device {
 public:
  explicit InputJournal(Board& board);

  std::string_view name() const override { return "input-journal"; }
  std::vector<Window> windows() const override { return {}; }
  bool read(std::uint32_t, unsigned, std::uint32_t&) override { return false; }
  bool write(std::uint32_t, unsigned, std::uint32_t) override { return false; }
  void reset(ResetKind kind) override;
  void on_event(int tag) override;
  std::any save() const override { return state_; }
  void restore(const std::any& state) override { state_ = std::any_cast<const State&>(state); }

  // Entries to take at their points, after those taken so far.
  void load(std::vector<JournalEntry> entries);
  // From the host, now: taken at this instant once every entry before it is.
  // Time and count are stamped when it is taken.
  void submit(JournalEntry input);
  // Live inputs wait (host-side) until the board is back at `time`: while it
  // runs a stretch again it takes only what it took the first time.
  void hold_live_until(Picos time);
  // After Board::restore(): the snapshot's events may predate inputs taken
  // since; the next one to take is scheduled again.
  void restored() { arm(); }

  // Called with each entry once it took effect; `fresh` for a live input
  // taken for the first time.
  void set_taken_observer(std::function<void(const JournalEntry&, bool fresh)> observer);
  // A skip of deep standby reached the board (the front end's business).
  void set_skip_handler(std::function<void()> handler);
  // A recorded entry came at its time with another instruction count: the
  // run is no longer the one recorded.
  void set_divergence_handler(std::function<void(const JournalEntry&, std::uint64_t icount)> handler);

  // What the board sends to the host, counted in its history: true the first
  // time the board gets to this output, false when it runs that stretch again
  // (the host has shown it already).
  enum class Output { kConsole, kLed };
  bool fresh_output(Output channel);
  // The history took another way from here: what comes is new to the host.
  void forget_outputs_after_now();

  const std::vector<JournalEntry>& entries() const { return entries_; }
  std::size_t taken() const { return state_.next; }
  bool live_pending() const { return !live_.empty(); }

 private:
  struct State {
    std::size_t next = 0;   // the next entry of entries_ to take
    bool deferred = false;  // due now, waiting for the other events of this instant
    std::uint64_t outputs[2] = {};  // by Output
  };
  static constexpr int kTakeEvent = 0;

  void arm();
  void take(const JournalEntry& e);
  Scif2Model& serial();

  State state_;
  std::vector<JournalEntry> entries_;  // what the board took and will take, in order
  std::vector<JournalEntry> live_;     // brought by the host, not taken yet
  Board& host_;  // the whole board, not only a model's view of it
  Picos hold_until_ = 0;
  std::uint64_t shown_[2] = {};  // the furthest output the host got, by Output
  Scif2Model* serial_ = nullptr;
  std::function<void(const JournalEntry&, bool)> taken_observer_;
  std::function<void()> skip_handler_;
  std::function<void(const JournalEntry&, std::uint64_t)> divergence_handler_;
};

}  // namespace vxc5l
