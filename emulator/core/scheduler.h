// Timed events of the models on the virtual clock. Plain data, so that a
// snapshot copies it: devices are named by their index on the board.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/device.h"

namespace vxc5l {

struct Event {
  Picos when;
  std::uint64_t order;  // insertion order: equal times fire first-come
  std::size_t device;
  int tag;
  bool quiet = false;  // need not stop the core (DeviceContext::schedule_quiet)
};

class Scheduler {
 public:
  // Replaces that device's event of the same tag.
  void schedule(std::size_t device, int tag, Picos when, bool quiet = false);
  void cancel(std::size_t device, int tag);
  bool scheduled(std::size_t device, int tag) const;
  // Inline everywhere: the run loop and the models' accesses ask often.
  [[gnu::always_inline]] std::optional<Picos> next_time() const {
    if (events_.empty()) return std::nullopt;
    if (quiet_ == 0) return next_stop_;
    if (quiet_ == events_.size()) return next_quiet_;
    return next_quiet_ < next_stop_ ? next_quiet_ : next_stop_;
  }
  // The earliest event that is not quiet: where the core has to stop.
  [[gnu::always_inline]] std::optional<Picos> next_stop_time() const {
    if (quiet_ == events_.size()) return std::nullopt;
    return next_stop_;
  }
  // Removes and returns the earliest event due at `now` or before.
  std::optional<Event> pop_due(Picos now);
  // The same among one device's quiet events (`device`), or among all quiet
  // events (SIZE_MAX).
  std::optional<Event> pop_quiet_due(Picos now, std::size_t device);
  bool has_quiet() const { return quiet_ > 0; }
  // Whether any quiet event is due at `now` or before.
  bool quiet_due(Picos now) const { return quiet_ > 0 && next_quiet_ <= now; }
  void clear() {
    events_.clear();
    quiet_ = 0;
    next_quiet_ = next_stop_ = kNoTime;
  }

  const std::vector<Event>& events() const { return events_; }
  void set_events(std::vector<Event> events, std::uint64_t next_order);
  std::uint64_t next_order() const { return next_order_; }

 private:
  // After a change to events_ other than one added: the times below are
  // asked for far more often (at every access of a model with quiet events)
  // than events change.
  void update_next();
  bool remove(std::size_t device, int tag);  // the times above left as they were
  void take_out(Event& e);                    // one of events_

  std::vector<Event> events_;  // few: a linear scan beats any heap here
  std::uint64_t next_order_ = 0;
  std::size_t quiet_ = 0;      // of events_
  // The earliest quiet event's time and the earliest other event's time,
  // kNoTime while there is none (an event added only lowers them).
  static constexpr Picos kNoTime = ~Picos{0};
  Picos next_quiet_ = kNoTime;
  Picos next_stop_ = kNoTime;
};

}  // namespace vxc5l
