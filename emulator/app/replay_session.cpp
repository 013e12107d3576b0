/*
 * Ties one run of the board to a recording: it writes one, plays one back, or does neither.
 * prepare() reads the files and settles the options; attach() puts an InputJournal on the board
 * and opens the writer or loads the recorded inputs; after power-on, operator input, polls and
 * chunk ends come in as the run goes, and finish() closes the recording. Once attached, the input
 * meant for the board passes through the journal. During a replay the instruction counts are
 * compared with the recorded ones, and diverged_ keeps the notice of a difference to one.
 */
#include "app/replay_session.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/emulator_app.h"
#include "core/elf_image.h"
#include "core/time_text.h"
#include "models/rtc.h"
#include "models/scif2.h"
#include "replay/image_digest.h"

namespace vxc5l::app {
namespace {

// SIGUSR1 asks for a character with a framing error on the console's line,
// the one reception error a terminal cannot send.
std::atomic<int> g_error_requests{0};

// Runs as a signal handler, so it does no more than count; poll() sends the character from the
// normal flow of the run.
void on_error_request(int) { g_error_requests.fetch_add(1, std::memory_order_relaxed); }

std::string seconds_text(Picos t) { return rounded_seconds_text(t, 6) + " s"; }

std::string short_digest(const std::string& hex) { return hex.substr(0, 16) + "..."; }

int refuse(const std::string& line, int code) {
  std::fprintf(stderr, "vxc5l-emu: %s\n", line.c_str());
  return code;
}

std::string standby_name(StandbyMode m) { return m == StandbyMode::kSkip ? "skip" : "wait"; }

}  // namespace

ReplaySession::ReplaySession() = default;
ReplaySession::~ReplaySession() = default;

// Returns -1 to go on with the run, or the exit status to leave with. For a replay it also
// overwrites options with the recorded ones, so it has to run before they are used.
int ReplaySession::prepare(Options& o) {
  if (o.record_path.empty() && o.replay_path.empty()) return -1;
  std::string digest;
  try {
    digest = image_digest(read_elf(o.firmware));
  } catch (const LoadError&) {
    return -1;  // the image's own load says what is wrong with it
  }

  if (!o.record_path.empty()) {
    path_ = o.record_path;
    image_sha256_ = digest;
    // The choice that will be in force is recorded, not what was typed: with a virtual clock and
    // no --standby this is "skip". A replay then waits or skips alike, whatever its own clock.
    const StandbyMode standby =
        o.standby ? *o.standby
                  : (o.clock == ClockMode::kRealtime ? StandbyMode::kWait : StandbyMode::kSkip);
    options_ = {{"strict", o.strict ? "yes" : "no"},
                {"standby", standby_name(standby)},
                {"clock", o.clock == ClockMode::kRealtime ? "realtime" : "virtual"}};
    if (!o.rtc_file.empty()) {
      std::ifstream in(o.rtc_file, std::ios::binary);
      if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        battery_ = text.str();
      }
    }
    return -1;
  }

  path_ = o.replay_path;
  if (!o.rtc_file.empty())
    return refuse("--replay takes the RTC from the recording; leave out --rtc-file", kExitUsage);
  const std::string cannot = "cannot replay " + path_ + ": ";
  try {
    recording_ = read_recording(path_);
  } catch (const RecordingError& e) {
    return refuse(cannot + e.what(), kExitBadImage);
  }
  if (recording_->image_sha256 != digest)
    return refuse(cannot + "it was recorded with another image (sha256 " +
                      short_digest(recording_->image_sha256) + " there, " + short_digest(digest) +
                      " here)",
                  kExitBadImage);
  // The recorded values win over this command line: "strict yes" undoes --lenient. A name or value
  // not known here ends the replay, since ignoring it could let the run differ unnoticed.
  for (const auto& [name, value] : recording_->options) {
    if (name == "strict" && (value == "yes" || value == "no")) {
      o.strict = value == "yes";
    } else if (name == "standby" && (value == "wait" || value == "skip")) {
      o.standby = value == "skip" ? StandbyMode::kSkip : StandbyMode::kWait;
    } else if (name == "clock" && (value == "realtime" || value == "virtual")) {
      // how it was paced; the replay paces as its own --clock says
    } else {
      return refuse(cannot + "it has an option this emulator does not know: " + name + " " + value,
                    kExitBadImage);
    }
  }
  replay_live_ = o.replay_live;
  return -1;
}

void ReplaySession::notice(const std::string& line) {
  if (port_) port_->notice(line);
}

void ReplaySession::attach(Board& board, ConsolePort& port) {
  port_ = &port;
  struct sigaction sa {};
  sa.sa_handler = on_error_request;
  sigaction(SIGUSR1, &sa, nullptr);
  // Every run takes the host's input through the journal, recorded or not:
  // so a recorded run, a replayed one, a run under the debugger (which may go
  // back and run a stretch again) and a plain one take it alike.

  auto journal = std::make_unique<InputJournal>(board);
  // The board owns the journal after add_device(), so the plain pointer is taken first; it is good
  // for as long as the board keeps the device.
  journal_ = journal.get();
  board.add_device(std::move(journal));
  // skip_handler_ is looked up when a skip comes, so it may be set after attach().
  journal_->set_skip_handler([this] {
    if (skip_handler_) skip_handler_();
  });
  journal_->set_divergence_handler([this](const JournalEntry& e, std::uint64_t count) {
    if (diverged_) return;
    diverged_ = true;
    notice("the replay has left the recorded run: an input due at " + seconds_text(e.time) +
           " after " + std::to_string(e.icount) + " instructions came after " +
           std::to_string(count));
  });

  if (path_.empty()) return;
  if (!recording_) {
    writer_ = std::make_unique<RecordingWriter>(path_);
    writer_->header(image_sha256_, options_, battery_);
    if (!writer_->ok()) throw std::runtime_error(writer_->error());  // before anything runs
    // Submitted entries carry no time; the file gets them here, when the journal reports them
    // taken, and just those marked fresh.
    journal_->set_taken_observer([this, &board](const JournalEntry& e, bool fresh) {
      if (!fresh) return;
      writer_->entry(e);
      // After a failure one notice goes out and the board is asked to stop; finish() sees the flag
      // and does not repeat the notice.
      if (!writer_->ok() && !write_failed_) {
        write_failed_ = true;
        notice(writer_->error());
        board.request_stop();
      }
    });
    return;
  }

  std::string why;
  if (!board.device<RtcModel>().load_battery(recording_->rtc, 0, &why))
    throw std::runtime_error("cannot replay " + path_ + ": its RTC entry: " + why);
  // Marks are checked where the replay's run ends a chunk, as the recorded one
  // did: an event for them would end the board's waits where the recorded
  // run's did not.
  std::vector<JournalEntry> inputs;
  for (const auto& e : recording_->entries) {
    if (e.kind == JournalKind::kMark) {
      marks_.push_back(e);
    } else {
      inputs.push_back(e);
    }
  }
  journal_->load(inputs);
  notice("replaying " + path_ + ": " + std::to_string(inputs.size()) + " inputs over " +
         seconds_text(recording_->last_time()));
  if (!recording_->end)
    notice(path_ + " was cut short: replaying to its last complete line (line " +
           std::to_string(recording_->lines) + ", at " + seconds_text(recording_->last_time()) +
           ")");
}

void ReplaySession::powered_on(Board& board) {
  const auto& rtc = board.device<RtcModel>();
  if (writer_) {
    writer_->rtc(rtc.save_battery(0));
    if (!writer_->ok() && !write_failed_) {
      write_failed_ = true;
      notice(writer_->error());
      board.request_stop();
    }
  } else if (recording_ && rtc.save_battery(0) != recording_->rtc) {
    notice("the RTC did not power on as recorded");
  }
}

void ReplaySession::console_input(Board& board, std::string_view bytes) {
  if (!journal_) {
    board.device<Scif2Model>().host_write(bytes);
  } else if (!replaying()) {
    JournalEntry e;
    e.kind = JournalKind::kBytes;
    e.bytes = std::string(bytes);
    journal_->submit(std::move(e));
  } else if (replay_live_) {
    held_ += bytes;  // for the board once the console is the operator's
  }
  // Otherwise the recording's input stands for the operator's.
}

void ReplaySession::skipped(Board&) {
  // A replay takes its skips from the recording, so the operator's is dropped.
  if (!journal_ || replaying()) return;
  JournalEntry e;
  e.kind = JournalKind::kSkip;
  journal_->submit(std::move(e));
}

void ReplaySession::poll(Board& board) {
  if (g_error_requests.load(std::memory_order_relaxed) == 0) return;
  // Requests are not counted out: three signals since the last poll give one character.
  g_error_requests.store(0, std::memory_order_relaxed);
  if (replaying()) {
    notice("a reception error is not sent during a replay");
    return;
  }
  notice("a character with a framing error follows on the console's line");
  if (!journal_) {
    board.device<Scif2Model>().host_write_error(RxError::kFraming);
    return;
  }
  JournalEntry e;
  e.kind = JournalKind::kLineError;
  e.error = RxError::kFraming;
  journal_->submit(std::move(e));
}

// Returns false when the run is to end, else true, with the chunk cut to end at the recording's
// last instant: with the end at 10 ms, 9.5 ms reached and a chunk of 1 ms, 0.5 ms is left.
bool ReplaySession::clip_chunk(Board& board, Picos& chunk) {
  if (!replaying()) return true;
  const Picos end = std::max<Picos>(recording_->last_time(), 1);
  if (board.now() < end) {
    chunk = std::min(chunk, end - board.now());
    return true;
  }
  if (recording_->end && board.instructions() != recording_->end->icount && !diverged_) {
    diverged_ = true;
    notice("the replay has left the recorded run: it ends after " +
           std::to_string(board.instructions()) + " instructions, recorded after " +
           std::to_string(recording_->end->icount));
  }
  if (!replay_live_) {
    notice("end of the recording at " + seconds_text(board.now()));
    return false;
  }
  live_ = true;
  notice("end of the recording at " + seconds_text(board.now()) + "; the console is yours");
  if (!held_.empty()) {
    JournalEntry e;
    e.kind = JournalKind::kBytes;
    e.bytes = std::move(held_);
    held_.clear();
    journal_->submit(std::move(e));
  }
  return true;
}

void ReplaySession::chunk_done(const Board& board, StopReason reason) {
  // Marks the run has passed without stopping on them are skipped, and a mark at this very instant
  // is compared. With marks at 1, 2 and 3 ms and a chunk ending at 2 ms, the first is skipped and
  // the second checked.
  if (replaying()) {
    while (next_mark_ < marks_.size() && marks_[next_mark_].time < board.now()) ++next_mark_;
    if (next_mark_ < marks_.size() && marks_[next_mark_].time == board.now()) {
      const JournalEntry& m = marks_[next_mark_++];
      if (m.icount != board.instructions() && !diverged_) {
        diverged_ = true;
        notice("the replay has left the recorded run: at " + seconds_text(m.time) + " after " +
               std::to_string(board.instructions()) + " instructions, recorded after " +
               std::to_string(m.icount));
      }
    }
    return;
  }
  // A mark stands for a chunk that ran its full time; one that stopped for another reason leaves
  // none.
  if (!writer_ || reason != StopReason::kDeadline) return;
  JournalEntry mark;
  mark.kind = JournalKind::kMark;
  mark.time = board.now();
  mark.icount = board.instructions();
  writer_->entry(mark);
}

Picos ReplaySession::debugger_limit(Picos limit) const {
  if (!replaying() || replay_live_) return limit;
  // A limit of 0 means none, so an end of 0 has to become 1 or the replay would be unbounded. A
  // limit of 5 s with a recording of 3 s gives 3 s.
  const Picos end = std::max<Picos>(recording_->last_time(), 1);
  return limit == 0 ? end : std::min(limit, end);
}

int ReplaySession::finish(Board& board, int code) {
  if (writer_) {
    // A stop ends the run before the events of its instant: take them, as a
    // replay that runs to this instant does.
    if (code == kExitClean) board.run_for(0);
    writer_->end(RecordingEnd{board.now(), board.instructions(), code});
    if (!writer_->ok()) {
      if (!write_failed_) notice(writer_->error());
      // A failed write turns a clean stop into kExitWriteFailed; another status stays, as it tells
      // why the run ended.
      return code == kExitClean ? kExitWriteFailed : code;
    }
    return code;
  }
  // A notice and no more: the status returned is this run's own.
  if (replaying() && recording_->end && recording_->end->status != code)
    notice("the recorded run ended with status " + std::to_string(recording_->end->status) +
           ", this one with " + std::to_string(code));
  return code;
}

}  // namespace vxc5l::app
