// The emulated board as the debugger's target: its registers and memory, the
// board's breakpoints and watchpoints, and the run that the debugger starts
// and stops. The command around it drives advance() while the board moves.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/board.h"
#include "core/debug.h"
#include "gdb/target.h"

namespace vxc5l::gdb {

class BoardTarget : public Target {
 public:
  // What the command around the board does for some monitor commands.
  struct Hooks {
    std::function<std::string(bool on)> trace;  // monitor trace on|off
    std::function<std::string()> skip_standby;  // monitor standby skip
  };

  BoardTarget(Board& board, Hooks hooks);
  ~BoardTarget() override;

  // --- Target
  std::string features_xml(std::string_view annex) const override;
  unsigned register_count() const override;
  unsigned register_size(unsigned regno) const override;
  bool read_register(unsigned regno, std::span<std::uint8_t> out) override;
  bool write_register(unsigned regno, std::span<const std::uint8_t> in) override;
  std::size_t read_memory(std::uint32_t addr, std::span<std::uint8_t> out) override;
  bool write_memory(std::uint32_t addr, std::span<const std::uint8_t> in) override;
  bool supports_point(PointKind kind) const override;
  bool insert_point(PointKind kind, std::uint32_t addr, std::uint32_t len) override;
  bool remove_point(PointKind kind, std::uint32_t addr, std::uint32_t len) override;
  bool resume(Resume how) override;
  void interrupt() override;
  StopEvent halt_reason() const override { return last_stop_; }
  std::string monitor(std::string_view command) override;
  void detach() override;
  void kill() override;

  // --- the command's side
  // A debugger has connected: the board stops where it is (at the end of the
  // running slice when it moves) and faults stop it from now on.
  void attach();
  // The debugger is gone without a word: as detach().
  void connection_lost() { detach(); }
  bool attached() const { return attached_; }
  bool killed() const { return killed_; }
  // Holds the board where it is (--gdb-wait, before anything ran).
  void hold() { state_ = State::kHalted; }
  bool moving() const { return state_ != State::kHalted; }

  struct Advance {
    enum class Kind {
      kRan,       // it ran for a while and goes on
      kStopped,   // it stopped for the debugger: report `stop`
      kEnded,     // no debugger, and the run cannot go on: `result` says why
      kHostStop,  // the host asked the board to stop (the operator leaves)
    };
    Kind kind = Kind::kRan;
    StopEvent stop;
    RunResult result{StopReason::kDeadline, 0, {}};
  };
  // Moves the board for at most `chunk` of virtual time, as the debugger or
  // the absence of one wants.
  virtual Advance advance(Picos chunk);

 protected:
  Board& board() { return board_; }
  BoardDebug& debug() { return debug_; }
  // The stop the debugger sees for a run that ended so.
  StopEvent stop_event(const RunResult& result);
  // A stop reached without moving on (going back): the next advance() reports it.
  void report_now(StopEvent stop);

 private:
  enum class State { kFree, kHalted, kContinuing, kStepping };
  Board& board_;
  BoardDebug& debug_;
  Hooks hooks_;
  State state_ = State::kFree;
  bool attached_ = false;
  bool killed_ = false;
  bool interrupt_ = false;  // Ctrl-C asked for while it moved
  bool attach_stop_ = false;
  bool first_chunk_ = false;
  StopEvent last_stop_;
  std::optional<StopEvent> reported_;  // report_now()
  // Breakpoint kinds at each address (a Z0 and a Z1 may share one).
  std::map<std::uint32_t, unsigned> break_kinds_;
};

}  // namespace vxc5l::gdb
