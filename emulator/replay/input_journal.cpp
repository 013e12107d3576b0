/*
 * Keeps one list of inputs with a cursor into it: entries before the cursor have been taken, those
 * after it wait for their time, and live inputs queue apart until the cursor reaches the end. One
 * board event drives this, and whatever changes the list, the queue or the hold calls arm() to
 * place it again. A snapshot carries the cursor and the output counts but neither the list nor the
 * shown counts, so a restored board takes the same inputs again.
 */
#include "replay/input_journal.h"

#include "core/board.h"
#include "models/scif2.h"

namespace vxc5l {

InputJournal::InputJournal(Board& board) : Device(board), host_(board) {}

Scif2Model& InputJournal::serial() {
  if (!serial_) serial_ = &host_.device<Scif2Model>();
  return *serial_;
}

void InputJournal::load(std::vector<JournalEntry> entries) {
  for (auto& e : entries) entries_.push_back(std::move(e));
  arm();
}

void InputJournal::submit(JournalEntry input) {
  // Taken at the host's instant: a board waiting in realtime catches up to it.
  input.time = host_.host_clock_time();
  live_.push_back(std::move(input));
  arm();
}

void InputJournal::hold_live_until(Picos time) {
  hold_until_ = time;
  arm();
}

void InputJournal::set_taken_observer(std::function<void(const JournalEntry&, bool)> observer) {
  taken_observer_ = std::move(observer);
}

void InputJournal::set_skip_handler(std::function<void()> handler) {
  skip_handler_ = std::move(handler);
}

void InputJournal::set_divergence_handler(
    std::function<void(const JournalEntry&, std::uint64_t)> handler) {
  divergence_handler_ = std::move(handler);
}

void InputJournal::arm() {
  if (state_.deferred) return;  // already due at this instant
  if (state_.next < entries_.size()) {
    board_.schedule(*this, kTakeEvent, entries_[state_.next].time);
  } else if (!live_.empty()) {
    // The latest of the three wins: input stamped 5 on a board standing at 8 is scheduled for 8,
    // or for 20 while live input is held until 20.
    board_.schedule(*this, kTakeEvent, std::max({board_.now(), hold_until_, live_.front().time}));
  } else {
    board_.cancel(*this, kTakeEvent);
  }
}

bool InputJournal::fresh_output(Output channel) {
  const auto c = static_cast<std::size_t>(channel);
  // Repeated output is counted too, so the count stays a position in history: with 5 shown and a
  // snapshot restored at 3, outputs 4 and 5 return false and 6 returns true.
  if (++state_.outputs[c] <= shown_[c]) return false;
  shown_[c] = state_.outputs[c];
  return true;
}

void InputJournal::forget_outputs_after_now() {
  for (std::size_t c = 0; c < 2; ++c) shown_[c] = state_.outputs[c];
  hold_until_ = 0;
  arm();
}

void InputJournal::reset(ResetKind) {
  // Inputs are the host's, not the chip's: a reset neither drops nor repeats them.
  state_.deferred = false;
  arm();
}

void InputJournal::take(const JournalEntry& e) {
  if (e.kind != JournalKind::kMark) host_.input_arrived();
  switch (e.kind) {
    case JournalKind::kBytes:
      serial().host_write(e.bytes);
      break;
    case JournalKind::kLineError:
      serial().host_write_error(e.error);
      break;
    case JournalKind::kSkip:
      if (skip_handler_) skip_handler_();
      break;
    case JournalKind::kMark:
      break;
  }
}

void InputJournal::on_event(int tag) {
  if (tag != kTakeEvent) return;
  if (!state_.deferred) {
    // Other models' events of this instant come first, as they do before
    // the host is looked at: go to the back of the instant.
    state_.deferred = true;
    board_.schedule(*this, kTakeEvent, board_.now());
    return;
  }
  state_.deferred = false;
  const Picos now = board_.now();
  const std::uint64_t count = host_.instructions();
  while (state_.next < entries_.size() && entries_[state_.next].time <= now) {
    const JournalEntry& e = entries_[state_.next++];
    if (e.icount != count && divergence_handler_) divergence_handler_(e, count);
    take(e);
    if (taken_observer_) taken_observer_(e, false);
  }
  // Live input joins only after the last listed entry, which keeps entries_ in time order and the
  // cursor at its end.
  if (state_.next == entries_.size() && now >= hold_until_) {
    std::vector<JournalEntry> fresh;
    while (!live_.empty() && live_.front().time <= now) {
      fresh.push_back(std::move(live_.front()));
      live_.erase(live_.begin());
    }
    for (auto& e : fresh) {
      // Stamped with the instant of taking, not of arrival, so a rerun feeds it at the same point.
      e.time = now;
      e.icount = count;
      entries_.push_back(e);
      ++state_.next;
      take(entries_.back());
      if (taken_observer_) taken_observer_(entries_.back(), true);
    }
  }
  arm();
}

}  // namespace vxc5l
