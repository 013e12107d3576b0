// --record and --replay in the command: the input journal wired between the
// console and the serial model, the recording file, and the replay's end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/console_port.h"
#include "app/options.h"
#include "core/board.h"
#include "replay/input_journal.h"
#include "replay/journal_format.h"

namespace vxc5l::app {

class ReplaySession {
 public:
  ReplaySession();
  ~ReplaySession();
  ReplaySession(const ReplaySession&) = delete;
  ReplaySession& operator=(const ReplaySession&) = delete;

  // Before the board is built: reads and checks the recording of --replay
  // against the image and takes its options into `o`. Returns the exit status
  // when the run must not start (one line said why), -1 to go on.
  int prepare(Options& o);
  // The board is loaded and its RTC set up: puts the journal on the board,
  // starts the recording file (throws std::runtime_error), or sets the RTC
  // as recorded.
  void attach(Board& board, ConsolePort& port);
  void powered_on(Board& board);

  // What the host brings. Without --record or --replay it goes straight to
  // the serial model; during a replay the recording's inputs stand instead.
  void console_input(Board& board, std::string_view bytes);
  void skipped(Board& board);    // Ctrl-T in deep standby
  // Input handed over that the board has not taken yet.
  bool input_pending() const { return journal_ && journal_->live_pending(); }
  void poll(Board& board);       // a reception error asked for by SIGUSR1
  // The front end's skip of deep standby, for skips the recording holds.
  void set_skip_handler(std::function<void()> handler) { skip_handler_ = std::move(handler); }

  // The run loop: shortens `chunk` to the end of the recording; false when
  // the replay is over and the run stops.
  bool clip_chunk(Board& board, Picos& chunk);
  void chunk_done(const Board& board, StopReason reason);
  // Under the debugger the session ends at the end of the recording too
  // (`limit` 0: none).
  Picos debugger_limit(Picos limit) const;
  // The run ended with `code`: the recording's end line. Returns the exit status.
  int finish(Board& board, int code);

  bool replaying() const { return recording_.has_value() && !live_; }
  // Whether to show an output of the board: not again when the board runs a
  // stretch of its history a second time (after going back in the debugger).
  bool shows(InputJournal::Output channel) { return !journal_ || journal_->fresh_output(channel); }

 private:
  void record(const JournalEntry& e);
  void notice(const std::string& line);

  std::string path_;
  std::string image_sha256_;
  std::optional<std::string> battery_;
  std::vector<std::pair<std::string, std::string>> options_;
  bool replay_live_ = false;
  std::optional<Recording> recording_;  // --replay
  std::vector<JournalEntry> marks_;      // its marks, checked as the run gets there
  std::size_t next_mark_ = 0;
  std::unique_ptr<RecordingWriter> writer_;  // --record
  InputJournal* journal_ = nullptr;
  ConsolePort* port_ = nullptr;
  std::function<void()> skip_handler_;
  bool live_ = false;         // the replay is over and the console is the user's
  std::string held_;          // typed during a --replay-live replay
  bool diverged_ = false;
  bool write_failed_ = false;
};

}  // namespace vxc5l::app
